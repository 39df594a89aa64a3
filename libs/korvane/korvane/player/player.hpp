#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "korvane/keytake/key_take.hpp"
#include "korvane/player/cmd.hpp"
#include "korvane/player/host_render.hpp"
#include "korvane/player/keys.hpp"
#include "korvane/player/live_event.hpp"
#include "korvane/player/output_clock.hpp"
#include "korvane/player/report.hpp"
#include "korvane/player/stats.hpp"
#include "korvane/player/velocity_table.hpp"
#include "korvane_core/stream/engine.hpp"

// The live player: one engine rendered a little ahead of an audio output, fed with timed events
// by several producers and steered by commands. The application, the plug-in and the tool hold
// one; they start it on their own thread (the start may block for about 400 ms while it watches
// the output's first fills) and drop it there (the drop joins every thread it started).
// Everything here allocates; none of it runs on an audio thread.
namespace korvane::player {

// How the player reaches the ear.
enum class Mode : std::uint8_t {
    Shared = 0,     // the default device through the sound server
    Exclusive = 1,  // the card's own device
    Silent = 2,     // no device: a pacer takes the audio at 48000 Hz
    Host = 3,       // a plug-in host pulls the audio through the host render
};

// Everything a producer of timed events needs, in one bundle: the MIDI input, the file
// transport, the take player and the OSC server each take a copy. Events meant to sound at once
// are stamped `clock->now() + delay`.
struct Feed {
    EventSender events;
    CmdSender commands;
    std::shared_ptr<const OutputClock> clock;
    std::uint64_t delay = 0;
    std::shared_ptr<VelocityTable> velocities;
    std::shared_ptr<keytake::KeyTake> key_take;
};

// The rate (Hz) an output of `mode` runs at, or why there is none. The application asks before
// building the engine, so that engine and player agree.
std::expected<double, std::string> output_rate(Mode mode, std::uint32_t host_rate);

// The render-ahead outside host mode, before any raise: an asked delay below 0.06 s on an
// engine that renders in pieces gets the short floor of its mode (15 ms exclusive, 20 ms
// otherwise) and pieces of 128 frames; anything else whole blocks and a 45 ms floor. A delay
// that is not a number takes the floor.
struct Ahead {
    std::uint64_t delay = 0;  // frames, ⌊max(asked, floor) × rate⌋
    std::uint64_t floor = 0;  // frames, ⌊floor × rate⌋
    bool pieces = false;
};
Ahead render_ahead(double delay, Mode mode, bool engine_pieces, double rate) noexcept;

// The delay after watching the device's fills: `delay` frames (D), the largest fill seen
// (`period`, P), 10 ms in frames (`ten_ms`, T) and the render-ahead floor in frames (F). A
// device that takes more than 10 ms at a time needs its period covered on top of the floor's
// margin, but the raise stops at 8192 frames.
std::uint64_t raise_delay(std::uint64_t delay, std::uint64_t period, std::uint64_t ten_ms, std::uint64_t floor) noexcept;

class Player {
public:
    // Starts a player on `engine` with an asked render-ahead of `delay` seconds (raised to the
    // output's floor outside host mode; not a number takes the floor). `host_rate` is used in
    // host mode only. With `takes` false (a plug-in, whose host records what it plays) the report
    // rings hold no take: a recording asked of the player is refused and ends at once. On failure
    // the engine is dropped and the reason returned.
    static std::expected<Player, std::string> start(std::unique_ptr<korvane_core::stream::Engine> engine, double delay,
                                                    Mode mode, std::uint32_t host_rate, bool takes = true);

    Player(Player&&) noexcept;
    Player& operator=(Player&&) noexcept;
    // Stops and joins every thread the player started, then lets go of the shared records.
    ~Player();

    // The render-ahead delay in frames, after any raise; the delay asked (after the floor,
    // before the raise).
    std::uint64_t delay() const noexcept;
    std::uint64_t asked_delay() const noexcept;
    // The output's name: "silent output", "the host", or the device's.
    const std::string& name() const noexcept;
    // Whether the delay was raised for a device that takes long periods; the largest fill seen
    // while starting (0 where no fills are watched).
    bool raised() const noexcept;
    std::uint64_t device_period() const noexcept;
    // Whether the engine thread renders pieces of 128 frames (else blocks of 1024).
    bool pieces() const noexcept;
    double rate() const noexcept;

    const std::shared_ptr<Stats>& stats() const noexcept;
    const std::shared_ptr<Keys>& keys() const noexcept;
    const std::shared_ptr<OutputClock>& clock() const noexcept;
    const std::shared_ptr<VelocityTable>& velocity() const noexcept;
    const std::shared_ptr<keytake::KeyTake>& key_take() const noexcept;
    ReportReceiver& reports() noexcept;
    const EventSender& events() const noexcept;
    const CmdSender& commands() const noexcept;
    Feed feed() const;

    // Closes the device output (the shared-mode keeper or the exclusive output) ahead of the
    // drop, so that a new player can open the same device exclusively; the engine thread keeps
    // running, unheard, until the player goes. Nothing to close in silent and host modes.
    void close_output();

    // Host mode: the host render, once (later calls and other modes give none).
    std::unique_ptr<HostRender> take_host_render();

    // All notes and pedals off (ignored when the engine thread is gone).
    void panic() const;
    // Runs `change` on the current engine's layer mix, on the engine thread; dropped unrun when
    // it has none.
    void layers(std::move_only_function<void(korvane_core::stream::layers::LayerMix&)> change) const;

    struct State;

private:
    explicit Player(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

}  // namespace korvane::player
