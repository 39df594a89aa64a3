/*
 * Prints the text, runs the one process-wide hook held in an atomic pointer, then aborts.
 */
#include "korvane_base/fatal.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace korvane_base {

namespace {
std::atomic<FatalHook> installed_hook{nullptr};
}  // namespace

FatalHook set_fatal_hook(FatalHook hook) noexcept {
    return installed_hook.exchange(hook, std::memory_order_acq_rel);
}

void fatal(std::string_view text, std::source_location where) noexcept {
    // The length is passed along because a string_view need not end in a zero byte.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (FatalHook hook = installed_hook.load(std::memory_order_acquire)) {
        hook(text, where);
    }
    std::abort();
}

}  // namespace korvane_base
