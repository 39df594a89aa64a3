#pragma once
#include <chrono>
#include <thread>

namespace korvane_test {

// Waits for `done` to hold, looking every millisecond, for at most `limit`; whether it came.
// For tests of threads whose progress the test cannot step itself. The limit only ends a wait for
// something that never comes: a loaded machine may take many seconds over what is quick alone.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace korvane_test
