#include "korvane_base/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace korvane_base {

void fatal(std::string_view text) noexcept {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace korvane_base
