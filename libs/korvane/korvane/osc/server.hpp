#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/osc/dispatch.hpp"
#include "korvane/osc/live_out.hpp"
#include "korvane/osc/requests.hpp"
#include "korvane/player/player.hpp"

// The OSC server: lets the composing program play the instrument and ask for work over UDP on
// 127.0.0.1. The desktop application and the tool's play command start it with `listen` on
// their own thread, after the player, and drop it (before the player) on that same thread; the
// drop joins every thread it started. When the owner starts a new player in place of the old one,
// it hands the server over with `follow` before dropping the old player. The server runs:
// - the receive thread (raised priority): one datagram at a time, notes stamped at the player's
//   sample time plus the render-ahead delay (plus the bundle's delay), pings answered, requests
//   handed to the sender thread (past a few waiting there, answered "busy" at once);
// - the thread "OSC senders": looks each request's sender up in the system's socket tables and
//   hands it on to the owner (those that read or write files only from programs of the
//   program's own user; past a few of a kind waiting, answered "busy" at once), so no lookup
//   ever holds up a note;
// - the thread "socket closings", which reads the system's notices of destroyed UDP sockets, and
//   one more a processor, asleep but while a lookup has it close a socket of its own there (see
//   platform/udp_closings.hpp);
// - the thread "limiting report": every 100 ms to whoever asked with "/qx/limiting" 1;
// - while notes are routed to a MIDI output port, the route thread (raised priority);
// - one short thread "picture colour" for each picture-colour request, at most two at once.
// Starting, routing and dropping allocate; the owner's other calls do not wait on the network.
namespace korvane::osc {

class OscIn {
public:
    OscIn(OscIn&&) noexcept;
    OscIn& operator=(OscIn&&) noexcept;
    // Routes notes back to the engine (restoring held pedals), stops and joins every thread
    // (waiting for pictures still being read), then lets go of the socket.
    ~OscIn();

    // The port bound (the system's choice when 0 was asked).
    std::uint16_t port() const noexcept;
    // Messages acted on, and messages that asked for nothing known (pings are neither).
    std::uint64_t handled() const noexcept;
    std::uint64_t unknown() const noexcept;
    // Requests refused for their sender (another user's program, a socket gone, or not told in
    // time), and requests turned away "busy" while too many waited for their sender's lookup.
    std::uint64_t refused() const noexcept;
    std::uint64_t turned_away() const noexcept;
    // Whether every request received so far has been looked up and handed on (or answered). Any
    // thread.
    bool requests_settled() const;
    // The player's sample time at which an event sent now is heard: its clock now plus the
    // render-ahead delay. Any thread but an audio one; waits at most for one datagram.
    std::uint64_t now() const;

    // Owner's thread. With a port, OSC notes (and pedals and controls) go to it from now on, each
    // when it is due; a port already routed to first gets sustain off and all notes off on every
    // channel. Without one, notes go to the engine again and the held pedals are restored. When
    // the system cannot start the route thread, notes stay with the engine.
    void route(std::optional<MidiPort> port);
    // Sends the sustain, sostenuto and soft values of 64 or more held from OSC again to the
    // engine, at `now()`. Any thread but an audio one.
    void restore_pedals() const;
    // Owner's thread, once it has started a new player in place of the one the server plays into
    // (a new delay, another output), before it drops the old one. From the next datagram on,
    // notes and commands go to the new player, stamped on its clock, and the limiting report
    // reads its statistics; the pedals held from OSC are held on it too (unless notes go to a
    // MIDI port). The socket stays bound and the requests waiting stay, so nothing sent meanwhile
    // is lost. Waits at most for the datagram being acted on.
    void follow(player::Feed feed, std::shared_ptr<player::Stats> stats);

    // The owner's requests, oldest first; each kind under its own lock, so any thread may poll.
    // At most MOST_WAITING of a kind wait: the server answers those past it at once.
    std::optional<VideoAsk> take_video();
    std::optional<RenderAsk> take_render();
    std::optional<ChannelsAsk> take_channels();
    std::optional<PresetAsk> take_preset();
    std::optional<SpaceAsk> take_space();

    // Made by `listen` only: the state is known to the server alone.
    struct State;
    explicit OscIn(std::unique_ptr<State> state) noexcept;

private:
    std::unique_ptr<State> state_;
};

// Starts the server for a running `player` on 127.0.0.1 at `port` (0: the system picks one);
// `name` is the program's name, put into the answers; `requests` says whether the owner takes the
// requests that need the desktop program. Fails with "port {} is in use by another program",
// "port {} cannot be opened ({})" or the system's reason, leaving nothing running.
std::expected<OscIn, std::string> listen(const player::Player& player, std::uint16_t port, std::string_view name,
                                         Requests requests = Requests::taken);

// The same from the player's feed and statistics; `clock` gives OSC time (the wall clock
// outside tests); `lookup` says how senders are looked up.
std::expected<OscIn, std::string> listen(player::Feed feed, std::shared_ptr<player::Stats> stats,
                                         std::uint16_t port, std::string_view name,
                                         Requests requests = Requests::taken, OscClock clock = wall_osc_time,
                                         const SenderLookup& lookup = {});

}  // namespace korvane::osc
