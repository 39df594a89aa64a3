#pragma once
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

}  // namespace korvane_test
