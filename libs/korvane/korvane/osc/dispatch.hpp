#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "korvane/chan/channel.hpp"
#include "korvane/osc/ask.hpp"
#include "korvane/osc/limiting_report.hpp"
#include "korvane/osc/live_out.hpp"
#include "korvane/osc/picture_threads.hpp"
#include "korvane/osc/player_link.hpp"
#include "korvane/osc/requests.hpp"
#include "korvane/osc/stop_signal.hpp"
#include "korvane/player/player.hpp"
#include "platform/udp.hpp"

// What the OSC server does with one datagram: timing and dispatch of every message in it. Runs
// on the server's receive thread only. Notes, pedals and controls become the player's timed
// events (or go the MIDI-out route); pings are answered; requests are handed to the server's
// owner; anything slow runs elsewhere.
namespace korvane::osc {

// OSC time now, as a time tag (seconds since 1900 in the upper 32 bits, the fraction below).
using OscClock = std::uint64_t (*)() noexcept;

// The wall clock as OSC time; a clock before 1970 counts as 1970 exactly.
std::uint64_t wall_osc_time() noexcept;

// How far after `now` the time tag `time` lies, in seconds; 0 when it lies in the past or more
// than an hour ahead, since such a tag is a stale or mistaken clock rather than a plan.
double delay_of(std::uint64_t time, std::uint64_t now) noexcept;

// The sending ends of the five request channels.
struct RequestSenders {
    chan::Sender<VideoAsk> video;
    chan::Sender<RenderAsk> render;
    chan::Sender<ChannelsAsk> channels;
    chan::Sender<SpaceAsk> space;
    chan::Sender<PresetAsk> preset;
};

// Everything the receive thread shares with the server's owner and its other threads.
struct DispatchShared {
    LiveOut& live_out;
    LimitingTarget& target;
    PictureThreads& pictures;
    std::atomic<std::uint64_t>& handled;
    std::atomic<std::uint64_t>& unknown;
};

class Dispatch {
public:
    // `socket` is the server's own: pings and refused band renders are answered from it. `player`
    // is the player the notes go to, held for the whole of each datagram.
    Dispatch(const PlayerLink& player, DispatchShared shared, RequestSenders requests, const platform::udp::Socket& socket,
             std::string name, OscClock clock);

    // Acts on every message of one datagram from `from`, in order.
    void datagram(std::span<const std::uint8_t> bytes, const platform::udp::Address& from);

private:
    struct When {
        std::uint64_t t = 0;  // the player's sample time
        Due due;              // the monotonic instant, for the MIDI-out route
    };

    // Every message decoded from one datagram, in order, for `feed`.
    void act_on_all(const player::Feed& feed, const platform::udp::Address& from);
    void act(const player::Feed& feed, Ask::Midi midi, const When& when);
    void events(const player::Feed& feed, std::uint8_t channel, const std::vector<korvane_core::midi::EventKind>& kinds,
                const When& when);
    void all_notes_off(const player::Feed& feed, const When& when);
    // Hands a render on, or answers at once from the server's socket why not.
    void render(std::expected<RenderAsk, RenderRefused> request, const platform::udp::Address& from);
    static std::uint8_t velocity(const player::Feed& feed, std::uint8_t v);

    const PlayerLink& player_;
    DispatchShared shared_;
    RequestSenders requests_;
    const platform::udp::Socket& socket_;
    std::string name_;
    OscClock clock_;
    StrumNotes strum_notes_;
    std::vector<Message> messages_;
};

// The receive thread's body: raises the thread's priority, then receives one datagram at a time
// (waiting as long as it takes) and hands it to `dispatch`; ends, without acting on it, at the
// first datagram or receive error after which `stop` is raised.
void receive_datagrams(const platform::udp::Socket& socket, const StopSignal& stop, Dispatch& dispatch);

}  // namespace korvane::osc
