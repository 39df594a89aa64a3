/*
 * Carries key changes through a ring from send to at, which queues them in heard_.pending and
 * applies those that are due to the picture it returns by value.
 */
#include "korvane/player/keys.hpp"

namespace korvane::player {

std::atomic<bool> KEYS_OFF{false};

Keys::Keys() = default;

void Keys::send(const KeyChange& change) noexcept {
    if (KEYS_OFF.load(std::memory_order_relaxed)) return;
    std::unique_lock lock(sender_lock_, std::try_to_lock);
    if (!lock.owns_lock() || !ring_.try_push(change)) overflow_.store(true, std::memory_order_release);
}

namespace {

// The layers are left alone, so a reset or an overflow keeps their latest note times.
void go_dark(KeysShown& shown) noexcept {
    shown.lit.reset();
    shown.pedals = {};
}

void apply(KeysShown& shown, const KeyChange& c) noexcept {
    if (c.code < 128) {
        shown.lit.set(c.code, c.value != 0);
    } else if (c.code >= KeyChange::SUSTAIN && c.code <= KeyChange::SOFT) {
        shown.pedals[c.code - KeyChange::SUSTAIN] = c.value;
    } else if (c.code >= KeyChange::LAYER_0 && c.code < KeyChange::LAYER_0 + 4) {
        shown.layers[c.code - KeyChange::LAYER_0] = LayerHeard{true, c.time};
    } else if (c.code == KeyChange::RESET) {
        go_dark(shown);
    }
}

}  // namespace

KeysShown Keys::at(std::uint64_t now) {
    std::lock_guard lock(window_lock_);
    // A lost change may have been a key's release, which would leave that key lit, so the picture
    // starts again from dark.
    if (overflow_.exchange(false, std::memory_order_acq_rel)) {
        heard_.pending.clear();
        go_dark(heard_.shown);
    }
    while (auto c = ring_.try_pop()) heard_.pending.push_back(*c);
    // Stops at the first change not yet due, so a change queued behind it waits too, whatever its
    // own time.
    while (!heard_.pending.empty() && heard_.pending.front().time <= now) {
        apply(heard_.shown, heard_.pending.front());
        heard_.pending.pop_front();
    }
    return heard_.shown;
}

}  // namespace korvane::player
