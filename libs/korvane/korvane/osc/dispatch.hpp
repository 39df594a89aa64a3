#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/osc/ask.hpp"
#include "korvane/osc/file_requests.hpp"
#include "korvane/osc/limiting_report.hpp"
#include "korvane/osc/live_out.hpp"
#include "korvane/osc/picture_threads.hpp"
#include "korvane/osc/player_link.hpp"
#include "korvane/osc/request_queue.hpp"
#include "korvane/osc/requests.hpp"
#include "korvane/osc/sender_lookups.hpp"
#include "korvane/osc/stop_signal.hpp"
#include "korvane/player/player.hpp"
#include "platform/udp.hpp"

// What the OSC server does with one datagram: timing and dispatch of every message in it. Runs
// on the server's receive thread, but for `looked_up`. Notes, pedals and controls become the
// player's timed events (or go the MIDI-out route); pings are answered; requests go to the
// sender thread, which looks their sender up and then hands them to the server's owner (those
// that read or write files only from programs of the program's own user); anything slow runs
// elsewhere.
namespace korvane::osc {

// OSC time now, as a time tag (seconds since 1900 in the upper 32 bits, the fraction below).
using OscClock = std::uint64_t (*)() noexcept;

// The wall clock as OSC time; a clock before 1970 counts as 1970 exactly.
std::uint64_t wall_osc_time() noexcept;

// How far after `now` the time tag `time` lies, in seconds; 0 when it lies in the past or more
// than an hour ahead, since such a tag is a stale or mistaken clock rather than a plan.
double delay_of(std::uint64_t time, std::uint64_t now) noexcept;

// The furthest ahead, in seconds, that a bundle's notes, pedals, controls and levels are kept for
// later. The composing program sends a part as it plays it, each bundle a moment before it is due,
// so that a stop or an edit is heard at once; a bundle seconds further ahead than that is no plan
// of it. Such events are dropped as they come and counted with the player's dropped events: held,
// a flood of them would fill the player's store and the MIDI-out route for as long as the tag
// says, up to an hour, while this keeps what any flood holds to the next 10 s.
inline constexpr double FARTHEST_AHEAD = 10.0;

// Whether the server's owner carries out the requests that need the desktop program (renders,
// videos, presets, channels, rooms). The tool's play command does not: it plays, and answers
// pings, limiting reports and picture colours; such requests are let go as they come, without an
// answer (a malformed band render is still told what is wrong with it).
enum class Requests : bool { taken, let_go };

// Everything the receive thread shares with the server's owner and its other threads.
struct DispatchShared {
    LiveOut& live_out;
    LimitingTarget& target;
    PictureThreads& pictures;
    RequestQueues& requests;
    std::atomic<std::uint64_t>& handled;
    std::atomic<std::uint64_t>& unknown;
    // Requests refused for their sender (another user's program, or one not told in time), and
    // requests turned away unlooked-at while the sender thread had as many waiting as it holds.
    std::atomic<std::uint64_t>& refused;
    std::atomic<std::uint64_t>& turned_away;
};

class Dispatch {
public:
    // `socket` is the server's own: pings and the requests refused at once are answered from it.
    // `player` is the player the notes go to, held for the whole of each datagram. Starts the
    // sender thread (std::system_error when the system cannot).
    Dispatch(const PlayerLink& player, DispatchShared shared, Requests requests, const platform::udp::Socket& socket,
             std::string name, OscClock clock, const SenderLookup& lookup = {});

    // Acts on every message of one datagram from `from`, in order; `arrived` is when it was read,
    // `came` when the system took it in (`platform::udp::Datagram::came`).
    void datagram(std::span<const std::uint8_t> bytes, const platform::udp::Address& from,
                  std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now(),
                  std::chrono::system_clock::time_point came = std::chrono::system_clock::now());

    // Whether every request received so far has been looked up and handed on. Any thread.
    bool requests_settled() const { return lookups_.idle(); }

private:
    // With the socket tables `senders` reads, chosen once for the server's socket.
    Dispatch(const PlayerLink& player, DispatchShared shared, Requests requests, const platform::udp::Socket& socket,
             std::string name, OscClock clock, const SenderLookup& lookup, platform::udp::Senders senders);

    struct When {
        std::uint64_t t = 0;  // the player's sample time
        Due due;              // the monotonic instant, for the MIDI-out route
        // The player's dropped-event count when the message lies further ahead than
        // FARTHEST_AHEAD, else none.
        std::atomic<std::uint64_t>* too_far = nullptr;

        // Whether the event (or routed message) about to be sent is to be dropped instead; counts it.
        bool drops() const noexcept {
            if (too_far) too_far->fetch_add(1, std::memory_order_relaxed);
            return too_far != nullptr;
        }
    };

    // Every message decoded from one datagram, in order, for `feed`; `stats` are its player's.
    void act_on_all(const player::Feed& feed, player::Stats& stats, const platform::udp::Address& from);
    void act(const player::Feed& feed, Ask::Midi midi, const When& when);
    void events(const player::Feed& feed, std::uint8_t channel, const std::vector<korvane_core::midi::EventKind>& kinds,
                const When& when);
    void all_notes_off(const player::Feed& feed, const When& when);
    // Hands a request to the sender thread, or answers at once why not (a malformed render, or
    // too many waiting there).
    void render(std::expected<RenderAsk, RenderRefused> request, const platform::udp::Address& from);
    void offer(Request&& request);
    // Sender thread: what is done with a request once its sender is known.
    void looked_up(Pending&& pending, const SenderCheck& sender);
    void serve(RenderAsk&& render, const SenderCheck& sender);
    void serve(VideoAsk&& video, const SenderCheck& sender);
    void serve(PresetAsk&& preset, const SenderCheck& sender);
    void serve(ChannelsAsk&& channels, const SenderCheck& sender);
    void serve(SpaceAsk&& space, const SenderCheck& sender);
    void serve(PictureAsk&& picture, const SenderCheck& sender);
    // Whether `sender` may ask for `what` ("a render"), work that reads or writes the user's
    // files or could lose their work: only a program of this program's own user may. Another is
    // told why through `refuse(clause)` (and counted); a sender whose socket is gone gets nothing.
    template <class Refuse>
    bool own_user_asks(const SenderCheck& sender, std::string_view what, Refuse&& refuse);
    // Sends one answer from the server's socket to `to`.
    void answer(const platform::udp::Address& to, std::string_view address, std::span<const Arg> args) const;
    // The sentence of a request turned away while as many of its kind wait as the queue holds.
    std::string busy() const;
    static std::uint8_t velocity(const player::Feed& feed, std::uint8_t v);

    const PlayerLink& player_;
    DispatchShared shared_;
    Requests requests_;
    const platform::udp::Socket& socket_;
    const std::string name_;
    OscClock clock_;
    StrumNotes strum_notes_;
    std::vector<Message> messages_;
    std::uint64_t datagrams_ = 0;                          // receive thread: the datagram's number
    std::chrono::steady_clock::time_point arrived_;        // receive thread: when it was read
    std::chrono::system_clock::time_point came_;           // receive thread: when the system took it in
    // Last, so that its thread, which calls `looked_up`, ends before anything it uses goes.
    SenderLookups lookups_;
};

// The receive thread's body: raises the thread's priority, then receives one datagram at a time
// (waiting as long as it takes) and hands it to `dispatch`; ends, without acting on it, at the
// first datagram or receive error after which `stop` is raised.
void receive_datagrams(const platform::udp::Socket& socket, const StopSignal& stop, Dispatch& dispatch);

}  // namespace korvane::osc
