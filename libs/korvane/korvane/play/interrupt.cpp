#include "korvane/play/interrupt.hpp"

#include <atomic>

namespace korvane::play {

namespace {

// Written by the signal handler: a lock-free atomic is safe there.
std::atomic<bool> flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) { flag.store(true, std::memory_order_relaxed); }

}  // namespace

Interrupt::Interrupt() {
    flag.store(false, std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
}

Interrupt::~Interrupt() { sigaction(SIGINT, &previous_, nullptr); }

bool Interrupt::raised() noexcept { return flag.load(std::memory_order_relaxed); }

}  // namespace korvane::play
