/*
 * Turns chosen signals into one process-wide flag that a running loop polls. The constructor
 * clears the flag and installs the handler, and the destructor puts the saved handlers back.
 */
#include "platform/interrupt.hpp"

#include <atomic>

#include "korvane_base/fatal.hpp"

namespace platform {

namespace {

// Written by the signal handler: a lock-free atomic is safe there.
std::atomic<bool> flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_signal(int) { flag.store(true, std::memory_order_relaxed); }

}  // namespace

Interrupt::Interrupt(std::initializer_list<int> signals) {
    if (signals.size() > most) korvane_base::fatal("Interrupt takes at most three signals");
    // Cleared before the first handler goes in; clearing it later could lose a signal that had
    // just arrived.
    flag.store(false, std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (const int s : signals) {
        signals_[count_] = s;
        sigaction(s, &action, &previous_[count_]);
        ++count_;
    }
}

Interrupt::~Interrupt() {
    // Newest first, so a signal listed twice ends with its original handler, not with ours saved
    // by the second entry.
    for (int i = count_; i-- > 0;) sigaction(signals_[i], &previous_[i], nullptr);
}

bool Interrupt::raised() noexcept { return flag.load(std::memory_order_relaxed); }

}  // namespace platform
