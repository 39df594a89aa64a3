#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Which UDP ports lost a socket, and when: the kernel's notices of destroyed sockets (the
// socket-diagnostics multicast groups for UDP over IPv4 and IPv6, open to every user), read by a
// thread of this object's own as they come, each stamped with the wall clock when it is read.
//
// Why: the socket tables show the sockets open at the moment they are read. A socket of another
// user that sent a datagram and closed before its sender was looked up leaves no trace there, and
// when a program of the user took its port meanwhile, the lookup would find the user's socket. A
// socket that closes after a datagram came in is told here, so that socket cannot pass unseen.
//
// The kernel sends a notice from a worker of the processor where the socket was freed, after the
// close, so a notice may still be on its way when its socket is gone from the tables. `since`
// first has a socket of this object's own closed on each processor, by a thread kept there for
// it, and waits for their notices: each processor's worker sends in the order the sockets closed
// there.
//
// What the notices cannot tell: a socket that leaves its port without being destroyed (one the
// system bound on its first send, disconnected with connect(AF_UNSPEC)), or one destroyed late
// (while a datagram it sent still waits in a device's queue, or for a neighbour's address, or
// while its closing thread is held between leaving the table and letting the socket go). The
// notice names the socket's port and cookie, not its owner, so a socket of any user on the port
// counts.
//
// Owned by the OSC server's sender lookups; `since` is called by its sender thread (blocks for at most
// the deadline given). Starts a reading thread and one sleeping thread a processor. Allocates: the
// record of ports grows with the sockets closed, and is pruned to the span given at the start.
namespace platform::udp {

class Closings {
public:
    using Clock = std::chrono::system_clock;

    // Starts watching; nothing (and no thread) when the kernel does not send such notices here
    // (no socket-diagnostics module for UDP, or netlink refused), which takes up to `wait` to
    // tell. Notices are kept for `keep`, at least.
    static std::unique_ptr<Closings> watch(std::chrono::milliseconds keep,
                                           std::chrono::milliseconds wait = std::chrono::seconds(1));

    Closings(const Closings&) = delete;
    Closings& operator=(const Closings&) = delete;
    // Stops and joins the reading thread.
    ~Closings();

    enum class Since : std::uint8_t {
        none,    // no socket on the port was destroyed since
        closed,  // a socket on the port was destroyed at or after the time given
        lost,    // notices were lost (the kernel could not queue them) since
        late,    // the notices up to now did not all come before the deadline
    };

    // Whether a UDP socket bound to `port` was destroyed at or after `since` and up to this call.
    // Blocks until every notice of a socket destroyed before the call is in, at most until
    // `deadline`. Any thread but an audio one.
    Since since(std::uint16_t port, Clock::time_point since, std::chrono::steady_clock::time_point deadline);

private:
    Closings(int netlink, int wake, std::chrono::milliseconds keep);
    void run();
    void note(std::uint16_t port, std::uint64_t cookie, Clock::time_point at);  // under lock_
    // Opens a socket, awaits its notice and closes it on the calling thread's processor.
    void close_canary();
    // The thread kept on processor `cpu`: a canary each round.
    void close_on(std::size_t cpu);

    const int netlink_;
    const int wake_;
    const Clock::duration keep_;
    std::mutex asking_;  // one `since` at a time
    std::mutex lock_;
    std::condition_variable heard_;   // a notice read, a canary closed, a closer started
    std::condition_variable asked_;   // a round begun, or the stop
    std::unordered_map<std::uint16_t, Clock::time_point> closed_;  // under lock_: latest per port
    std::unordered_set<std::uint64_t> awaited_;                    // under lock_: canaries not heard yet
    Clock::time_point lost_{};                                      // under lock_: last notices lost
    Clock::time_point pruned_{};                                    // under lock_
    std::uint64_t round_ = 0;                                       // under lock_: `since` calls
    std::vector<std::uint64_t> canaries_;                           // under lock_: this round's
    // Under lock_, a processor each: the last round its closer answered; none where no closer stays.
    std::vector<std::optional<std::uint64_t>> done_;
    std::size_t started_ = 0;  // under lock_: closers that have pinned themselves, or failed to
    bool stop_ = false;        // under lock_
    std::thread thread_;
    std::vector<std::thread> closers_;
};

}  // namespace platform::udp
