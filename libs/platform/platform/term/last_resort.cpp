#include "platform/term/last_resort.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "korvane_base/fatal.hpp"
#include "platform/term/terminal.hpp"

namespace platform::term::last_resort {

namespace {

std::atomic<Terminal*> guarded{nullptr};
static_assert(std::atomic<Terminal*>::is_always_lock_free);

constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous_actions[std::size(crash_signals)];
std::atomic<korvane_base::FatalHook> previous_hook{nullptr};

extern "C" void on_crash(int signal_number) {
    if (Terminal* t = guarded.load(std::memory_order_acquire)) t->restore();
    for (std::size_t i = 0; i < std::size(crash_signals); ++i) {
        if (crash_signals[i] == signal_number) sigaction(signal_number, &previous_actions[i], nullptr);
    }
    // Raised again, it is delivered with its old action as this handler returns (a fault
    // would also recur on its own; a signal sent by kill would not).
    raise(signal_number);
}

void on_fatal(std::string_view text, const std::source_location& where) noexcept {
    if (Terminal* t = guarded.load(std::memory_order_acquire)) {
        const bool hidden = t->on_alternate_screen();
        t->restore();
        // The text went to the alternate screen, which is gone now: show it where the user
        // looks.
        if (hidden) {
            [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
            ignored = ::write(STDERR_FILENO, "\n", 1);
        }
    }
    if (const auto hook = previous_hook.load(std::memory_order_acquire)) hook(text, where);
}

void install() noexcept {
    previous_hook.store(korvane_base::set_fatal_hook(on_fatal), std::memory_order_release);
    struct sigaction action {};
    action.sa_handler = on_crash;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(crash_signals); ++i) sigaction(crash_signals[i], &action, &previous_actions[i]);
}

}  // namespace

void guard(Terminal* terminal) noexcept {
    static const bool installed = (install(), true);
    (void)installed;
    guarded.store(terminal, std::memory_order_release);
}

void release(Terminal* terminal) noexcept {
    Terminal* expected = terminal;
    guarded.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

}  // namespace platform::term::last_resort
