#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "korvane/osc/file_requests.hpp"
#include "korvane/osc/requests.hpp"
#include "platform/udp.hpp"
#include "platform/udp_closings.hpp"
#include "platform/udp_sender.hpp"

// The OSC server's sender thread ("OSC senders"): every request (renders, videos, presets,
// channels, rooms, picture colours) waits here while the thread looks its sender up in the
// kernel's socket tables, so that the receive thread, which plays the notes and answers the
// pings, never waits for a lookup however many requests come. The receive thread offers; the
// sender thread looks up, then hands each request with its verdict to the server's `Serve`.
// Bounded: past a few waiting, a request is turned away at once by the receive thread. Requests
// from an address whose sender was the user's own at its last lookup wait in a queue of their
// own, taken first, so a flood from other sockets does not turn the composing program away (the
// verdict is made again for each: the queue only orders). Offering allocates nothing but the
// request's move; the sender thread allocates.
namespace korvane::osc {

// How the server tells who sent a request; set at its start.
struct SenderLookup {
    // Where the sockets' owners are read; unset, the kernel's query where it answers
    // (`platform::udp::Senders::of`).
    std::optional<platform::udp::Tables> tables;
    // The longest a request's sender may take to be found after the request came in; unset, 0.1 s
    // where the system sends no notices of closed sockets and 10 s where it does. Past it the
    // request is not taken as the user's own. Without notices the sockets on a port are those of
    // the moment of the lookup, so the bound is the window a socket closed meanwhile has to leave
    // its port to a program of the user. With them, hearing every close up to the lookup is what
    // keeps such a socket from passing, and the bound only turns away requests too stale to
    // answer: long enough that a busy machine, whose lookups and notices wait for processors, does
    // not refuse the user's own composing program (one loaded by a build has taken over a second).
    std::optional<std::chrono::milliseconds> in_time;
    // Tests only: called on the sender thread before each request's sender is looked up, so that a
    // test can close and bind sockets between a datagram's coming in and its lookup.
    std::function<void()> hold;
};

// A picture's colour, asked for by `reply_to`.
struct PictureAsk {
    std::string path;
    Address reply_to;
};

// Every kind of request the server's sender thread looks at.
using Request = std::variant<RenderAsk, VideoAsk, PresetAsk, ChannelsAsk, SpaceAsk, PictureAsk>;

// A request received, waiting for its sender to be looked up.
struct Pending {
    Request request;
    std::chrono::steady_clock::time_point arrived;
    // When the system took the datagram in (`platform::udp::Datagram::came`), on the wall clock
    // the notices of closed sockets are stamped with.
    std::chrono::system_clock::time_point came;
    // The datagram's number: the messages of one datagram share one lookup.
    std::uint64_t datagram = 0;

    const Address& from() const noexcept;
};

std::size_t held_bytes(const Pending& pending) noexcept;

class SenderLookups {
public:
    // Sender thread: what is done with a request once its sender is known.
    using Serve = std::function<void(Pending&&, const SenderCheck&)>;

    // At most this many requests wait in each of the two queues, holding at most MOST_BYTES
    // together: room for one burst of the longest request of every kind. A lookup takes well
    // under a millisecond, so only a flood fills them.
    static constexpr std::size_t MOST = 16;
    static constexpr std::size_t MOST_BYTES = 1 << 20;
    // Addresses remembered as the user's own (the composing program uses one or two).
    static constexpr std::size_t KNOWN = 8;
    // The bound on a lookup when the settings give none (`SenderLookup::in_time`), with or
    // without the system's notices of closed sockets.
    static constexpr std::chrono::milliseconds bound(bool notices) {
        return notices ? std::chrono::milliseconds(10000) : std::chrono::milliseconds(100);
    }

    // Starts the sender thread; throws std::system_error when the system cannot. `closings`,
    // where the system tells of closed sockets, is what shows a socket that sent and closed
    // before its lookup; without it, only the tables at the lookup are read.
    SenderLookups(platform::udp::Senders senders, std::unique_ptr<platform::udp::Closings> closings,
                  const SenderLookup& settings, Serve serve);
    SenderLookups(const SenderLookups&) = delete;
    SenderLookups& operator=(const SenderLookups&) = delete;
    // Stops the thread after the lookup it is making; requests still waiting are let go.
    ~SenderLookups();

    // Receive thread: queues `pending`, moved from, when there is room; false, with `pending`
    // left as it was, when there is none.
    bool offer(Pending&& pending);

    // Whether no request waits and none is being looked up. Any thread.
    bool idle() const;

private:
    struct Queue {
        std::deque<Pending> waiting;
        std::size_t bytes = 0;
    };

    void run();
    bool known(const Address& from) const;                  // under lock_
    void remember(const Address& from, bool own);           // under lock_
    SenderCheck verdict(const Pending& pending);            // sender thread
    SenderCheck since_it_came(const Pending& pending);      // sender thread

    const platform::udp::Senders senders_;
    const std::unique_ptr<platform::udp::Closings> closings_;
    const std::chrono::milliseconds in_time_;
    const std::function<void()> hold_;
    const Serve serve_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    Queue known_;                 // under lock_
    Queue others_;                // under lock_
    std::vector<Address> own_;    // under lock_: the last addresses found the user's own, newest last
    bool busy_ = false;           // under lock_: a request is being looked up or served
    bool stop_ = false;           // under lock_
    // Sender thread only: the verdict on the last datagram looked up.
    std::optional<std::pair<std::uint64_t, SenderCheck>> last_;
    std::thread thread_;
};

}  // namespace korvane::osc
