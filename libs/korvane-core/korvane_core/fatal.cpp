/*
 * Prints a last message to stderr and aborts the process.
 */
#include "korvane_core/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace korvane_core {

void fatal(std::string_view text) noexcept {
    // Written by length, since a string_view need not be null-terminated.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace korvane_core
