#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "korvane/midiout/sink.hpp"
#include "korvane/midiout/song.hpp"

namespace korvane::midiout {

// Plays a song on a sink in step with a moving position (a file transport's, or a command's
// own clock). It follows its own smoothed clock, pulled 0.5% per step toward the position; a
// jump of more than 80 ms, or the position stopping, silences everything it left sounding; it
// starts (again) only after the position has moved with the wall clock for 60 ms, within
// 30 ms, and then restores the pedals the song holds at that point.
//
// Used by one thread (the follower thread of `Sender`), stepped every millisecond; `step` costs
// a look at the events due since the previous step (seeks search, they do not scan forward).
class Follower {
public:
    Follower(Song song, std::unique_ptr<Sink> sink);

    // One step: whether the song plays now, its position (s) and the wall time (s since the
    // follower thread began).
    void step(bool playing, double position, double wall);
    // Sends one message, keeping track of what it leaves sounding.
    void send(const Message& m);
    // Ends every held note (in the order held) and zeroes every touched controller; following
    // stops until a new steady position is seen.
    void silence();

    bool running() const noexcept { return running_; }
    // The followed position (s) as of the latest step while running.
    double followed() const noexcept { return followed_; }

private:
    void begin(double position, double wall);

    Song song_;
    std::unique_ptr<Sink> sink_;
    std::size_t next_ = 0;
    bool running_ = false;
    double followed_ = 0.0;
    double last_wall_ = 0.0;
    std::optional<std::pair<double, double>> candidate_;  // (position, wall)
    std::vector<std::pair<std::uint8_t, std::uint8_t>> held_notes_;     // (status, note)
    std::vector<std::pair<std::uint8_t, std::uint8_t>> held_controls_;  // (status, first data byte)
};

}  // namespace korvane::midiout
