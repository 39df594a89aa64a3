#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace korvane_test {

// The threads of this process now, for tests that every thread a component starts is gone
// after its drop.
inline std::size_t tasks() {
    // ThreadSanitizer starts a thread of its own at the program's first thread start; one start
    // and join here makes it already counted in every "before".
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The thread count once it holds still. A join returns as soon as the kernel clears the thread's
// id, a moment before the thread leaves /proc/self/task; on a loaded machine a thread joined by
// the previous test can still be listed, and a "before" taken then would be one too high.
inline std::size_t settled_tasks() {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 2s;
    std::size_t n = tasks();
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
        const std::size_t again = tasks();
        if (again == n) break;
        n = again;
    }
    return n;
}

// Whether the count comes back to `before` (joined threads may linger briefly, see above).
inline bool tasks_back_to(std::size_t before) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (tasks() != before) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace korvane_test
