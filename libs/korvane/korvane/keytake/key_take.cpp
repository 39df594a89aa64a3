/*
 * Collects events under one lock into a list that exists only while a take is recorded, so the
 * optional doubles as the recording flag.
 */
#include "korvane/keytake/key_take.hpp"

#include <utility>

namespace korvane::keytake {

void KeyTake::played(std::uint64_t time, korvane_core::midi::EventKind kind) {
    if (kind.tag() == korvane_core::midi::EventKind::Tag::Level) return;
    std::lock_guard lock(lock_);
    if (list_) list_->push_back(Played{time, kind});
}

bool KeyTake::recording() const {
    std::lock_guard lock(lock_);
    return list_.has_value();
}

void KeyTake::start() {
    std::lock_guard lock(lock_);
    list_.emplace();
}

std::optional<std::vector<Played>> KeyTake::finish() {
    std::lock_guard lock(lock_);
    // Hands over the list and stops recording in one locked step.
    return std::exchange(list_, std::nullopt);
}

}  // namespace korvane::keytake
