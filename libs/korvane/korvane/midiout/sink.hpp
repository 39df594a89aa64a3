#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "korvane/midiout/port.hpp"
#include "korvane/player/velocity_table.hpp"

namespace korvane::midiout {

// One three-byte message: status, first data byte, second data byte.
using Message = std::array<std::uint8_t, 3>;

// Where the MIDI output follower sends its messages. Called on the follower's thread only.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void send(const Message& m) = 0;
};

// A port as it is: each message goes out as its three bytes.
class PortSink final : public Sink {
public:
    explicit PortSink(std::unique_ptr<Port> port) : port_(std::move(port)) {}
    void send(const Message& m) override { port_->send_raw(m); }

private:
    std::unique_ptr<Port> port_;
};

// A port shaped by the velocity curve: while the curve shapes every source's notes (the table's
// curve-on byte), a note-on's velocity is played through the table's map and noted in its
// last-note word; everything else passes unchanged.
class Shaped final : public Sink {
public:
    Shaped(std::unique_ptr<Port> port, std::shared_ptr<player::VelocityTable> velocities)
        : port_(std::move(port)), velocities_(std::move(velocities)) {}
    void send(const Message& m) override;

private:
    std::unique_ptr<Port> port_;
    std::shared_ptr<player::VelocityTable> velocities_;
};

}  // namespace korvane::midiout
