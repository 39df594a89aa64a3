#pragma once
#include <system_error>
#include <thread>
#include <utility>

#include "korvane_base/fatal.hpp"

namespace korvane::player {

// Starts a thread running `body`. A thread the system refuses to start is a programming error
// (the player cannot run without it), so it stops the program instead of throwing.
template <class F>
std::thread spawn(F&& body) {
    try {
        return std::thread(std::forward<F>(body));
    } catch (const std::system_error&) {
        korvane_base::fatal("failed to spawn thread");
    }
}

}  // namespace korvane::player
