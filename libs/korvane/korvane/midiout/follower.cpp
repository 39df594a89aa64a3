#include "korvane/midiout/follower.hpp"

#include <algorithm>
#include <cmath>

namespace korvane::midiout {

namespace {

// Beyond this the position jumped (a seek): silence, then wait for it to settle.
constexpr double JUMP = 0.08;
// How far the position may stray from the wall clock while it settles, and how long it must.
constexpr double STEADY_WITHIN = 0.03;
constexpr double STEADY_FOR = 0.06;
// The share of the difference to the position taken each step.
constexpr double PULL = 0.005;

bool is_pedal(const Message& m) noexcept {
    return (m[0] & 0xF0) == 0xB0 && (m[1] == 64 || m[1] == 66 || m[1] == 67);
}

}  // namespace

Follower::Follower(Song song, std::unique_ptr<Sink> sink) : song_(std::move(song)), sink_(std::move(sink)) {}

void Follower::step(bool playing, double position, double wall) {
    if (!playing) {
        if (running_) silence();
        candidate_.reset();
        return;
    }
    if (running_) {
        double h = followed_ + (wall - last_wall_);
        if (std::abs(position - h) <= JUMP) {
            h += (position - h) * PULL;
            const auto& events = song_.events;
            while (next_ < events.size() && events[next_].time <= h) send(events[next_++].message);
            followed_ = h;
            last_wall_ = wall;
            return;
        }
        silence();
    }
    if (candidate_) {
        const auto [x0, w0] = *candidate_;
        if (std::abs(position - (x0 + wall - w0)) <= STEADY_WITHIN) {
            if (wall - w0 < STEADY_FOR) return;
            begin(position, wall);
            return;
        }
    }
    candidate_.emplace(position, wall);
}

void Follower::begin(double position, double wall) {
    candidate_.reset();
    const auto& events = song_.events;
    const auto first = std::partition_point(events.begin(), events.end(),
                                            [&](const Song::Timed& e) { return e.time < position; });
    // The pedals as the song holds them here: each (status, controller) pair's latest value, in
    // the order the pairs first appear.
    std::vector<Message> pedals;
    for (auto it = events.begin(); it != first; ++it) {
        if (!is_pedal(it->message)) continue;
        auto same = std::find_if(pedals.begin(), pedals.end(), [&](const Message& p) {
            return p[0] == it->message[0] && p[1] == it->message[1];
        });
        if (same == pedals.end()) {
            pedals.push_back(it->message);
        } else {
            (*same)[2] = it->message[2];
        }
    }
    for (const auto& p : pedals) send(p);
    running_ = true;
    next_ = static_cast<std::size_t>(first - events.begin());
    followed_ = position;
    last_wall_ = wall;
}

void Follower::send(const Message& m) {
    const std::uint8_t kind = m[0] & 0xF0;
    if (kind == 0x80) {
        auto held = std::find_if(held_notes_.begin(), held_notes_.end(), [&](const auto& n) {
            return (n.first & 0x0F) == (m[0] & 0x0F) && n.second == m[1];
        });
        if (held != held_notes_.end()) held_notes_.erase(held);
    } else if (kind == 0x90) {
        held_notes_.emplace_back(m[0], m[1]);
    } else if (std::find(held_controls_.begin(), held_controls_.end(), std::pair(m[0], m[1])) == held_controls_.end()) {
        held_controls_.emplace_back(m[0], m[1]);
    }
    sink_->send(m);
}

void Follower::silence() {
    for (const auto& [status, note] : held_notes_) sink_->send({static_cast<std::uint8_t>(0x80 | (status & 0x0F)), note, 0});
    for (const auto& [status, control] : held_controls_) sink_->send({status, control, 0});
    held_notes_.clear();
    held_controls_.clear();
    running_ = false;
}

}  // namespace korvane::midiout
