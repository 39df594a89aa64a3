/*
 * Keeps one process-wide callback behind a mutex, shared by the installing and the calling side.
 */
#include "korvane/cli/render_hold.hpp"

#include <mutex>

namespace korvane::cli {
namespace {

std::mutex& hold_mutex() {
    static std::mutex m;
    return m;
}

std::function<void()>& hold_at_half() {
    static std::function<void()> hold;
    return hold;
}

}  // namespace

void on_half_rendered(std::function<void()> hold) {
    const std::lock_guard lock(hold_mutex());
    hold_at_half() = std::move(hold);
}

void half_rendered() {
    std::function<void()> hold;
    {
        // The copy runs after this lock is released, so a hold that blocks stalls no other render
        // or install.
        const std::lock_guard lock(hold_mutex());
        hold = hold_at_half();
    }
    if (hold) hold();
}

}  // namespace korvane::cli
