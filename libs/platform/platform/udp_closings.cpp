#include "platform/udp_closings.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/thread.hpp"

namespace platform::udp {

namespace {

constexpr unsigned group_bit(unsigned group) { return 1u << (group - 1); }

// A UDP socket that is never bound: the kernel's notice of it names its cookie, and no port.
struct Canary {
    int fd = -1;
    std::uint64_t cookie = 0;
};

Canary open_canary() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    std::uint64_t cookie = 0;
    socklen_t size = sizeof cookie;
    if (::getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &size) != 0 || cookie == 0) {
        ::close(fd);
        return {};
    }
    return {fd, cookie};
}

}  // namespace

std::unique_ptr<Closings> Closings::watch(std::chrono::milliseconds keep, std::chrono::milliseconds wait) {
    const int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0) return nullptr;
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = group_bit(SKNLGRP_INET_UDP_DESTROY) | group_bit(SKNLGRP_INET6_UDP_DESTROY);
    // Room for a flood's notices between two reads; the system caps it at its own limit.
    const int room = 4 << 20;
    ::setsockopt(netlink, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (::bind(netlink, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0 || wake < 0) {
        ::close(netlink);
        if (wake >= 0) ::close(wake);
        return nullptr;
    }
    std::unique_ptr<Closings> closings;
    try {
        closings.reset(new Closings(netlink, wake, keep));
    } catch (const std::system_error&) {
        ::close(netlink);
        ::close(wake);
        return nullptr;
    }
    // A kernel without the UDP module of socket diagnostics takes the subscription and sends
    // nothing.
    const auto heard = closings->since(0, Clock::now(), std::chrono::steady_clock::now() + wait);
    if (heard == Since::late) return nullptr;
    return closings;
}

Closings::Closings(int netlink, int wake, std::chrono::milliseconds keep)
    : netlink_(netlink),
      wake_(wake),
      keep_(std::chrono::duration_cast<Clock::duration>(std::max(keep, std::chrono::milliseconds(0))) +
            std::chrono::seconds(1)),
      thread_([this] { run(); }) {
    // One canary closer on every processor there is, not only those this thread may run on now:
    // another program's socket may have closed on any of them. Those the system keeps these
    // threads off (another cpuset) are left out.
    const long processors = std::min<long>(::sysconf(_SC_NPROCESSORS_CONF), CPU_SETSIZE);
    {
        std::lock_guard guard(lock_);
        done_.assign(static_cast<std::size_t>(std::max(processors, 0L)), std::nullopt);
    }
    try {
        for (long cpu = 0; cpu < processors; ++cpu)
            closers_.emplace_back([this, cpu] { close_on(static_cast<std::size_t>(cpu)); });
    } catch (const std::system_error&) {
        // Fewer closers: the processors left out are asked from the caller's own.
    }
    std::unique_lock guard(lock_);
    heard_.wait(guard, [&] { return started_ == closers_.size(); });
}

Closings::~Closings() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    asked_.notify_all();
    for (auto& closer : closers_) closer.join();
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(netlink_);
    ::close(wake_);
}

void Closings::run() {
    platform::thread::set_name("socket closings");
    alignas(nlmsghdr) std::array<char, 65536> buffer{};
    for (;;) {
        std::array<pollfd, 2> ready{{{netlink_, POLLIN, 0}, {wake_, POLLIN, 0}}};
        if (::poll(ready.data(), ready.size(), -1) < 0 && errno != EINTR) {
            // Nothing more can be heard: every later question is answered as if notices were lost.
            {
                std::lock_guard guard(lock_);
                lost_ = Clock::time_point::max();
            }
            heard_.notify_all();
            return;
        }
        if (ready[1].revents != 0) return;
        for (;;) {
            const ssize_t n = ::recv(netlink_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            // Taken after the read, so never before the socket it tells of was destroyed.
            const Clock::time_point at = Clock::now();
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                const bool overrun = errno == ENOBUFS;
                {
                    // ENOBUFS: the kernel dropped notices it could not queue. Any other error ends
                    // the reading, and every later question is answered as if notices were lost.
                    std::lock_guard guard(lock_);
                    lost_ = overrun ? at : Clock::time_point::max();
                }
                heard_.notify_all();
                if (!overrun) return;
                continue;
            }
            std::lock_guard guard(lock_);
            auto left = static_cast<std::size_t>(n);
            for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= left;) {
                nlmsghdr header{};
                std::memcpy(&header, buffer.data() + offset, sizeof header);
                if (header.nlmsg_len < sizeof header || header.nlmsg_len > left - offset) break;
                if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && header.nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    inet_diag_msg gone{};
                    std::memcpy(&gone, buffer.data() + offset + NLMSG_LENGTH(0), sizeof gone);
                    const std::uint64_t cookie =
                        gone.id.idiag_cookie[0] | static_cast<std::uint64_t>(gone.id.idiag_cookie[1]) << 32;
                    note(ntohs(gone.id.idiag_sport), cookie, at);
                }
                offset += NLMSG_ALIGN(header.nlmsg_len);
            }
            heard_.notify_all();
        }
    }
}

void Closings::note(std::uint16_t port, std::uint64_t cookie, Clock::time_point at) {
    if (awaited_.erase(cookie) != 0) return;
    // No datagram comes from port 0: that is a socket closed before it was bound.
    if (port == 0) return;
    closed_[port] = at;
    // What is older than any request may wait for its lookup is of no use any more.
    if (at - pruned_ > keep_) {
        std::erase_if(closed_, [&](const auto& entry) { return at - entry.second > keep_; });
        pruned_ = at;
    }
}

void Closings::close_canary() {
    const Canary canary = open_canary();
    if (canary.fd < 0) return;
    {
        // Awaited before it closes, so that the reader cannot hear it first.
        std::lock_guard guard(lock_);
        awaited_.insert(canary.cookie);
        canaries_.push_back(canary.cookie);
    }
    ::close(canary.fd);
}

void Closings::close_on(std::size_t cpu) {
    platform::thread::set_name("socket closings");
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    const bool pinned = ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one) == 0;
    std::unique_lock guard(lock_);
    ++started_;
    if (pinned) done_[cpu] = round_;
    heard_.notify_all();
    if (!pinned) return;
    for (;;) {
        asked_.wait(guard, [&] { return stop_ || done_[cpu] != round_; });
        if (stop_) return;
        const std::uint64_t round = round_;
        guard.unlock();
        close_canary();
        guard.lock();
        done_[cpu] = round;
        heard_.notify_all();
    }
}

Closings::Since Closings::since(std::uint16_t port, Clock::time_point since,
                                std::chrono::steady_clock::time_point deadline) {
    const std::lock_guard one_at_a_time(asking_);
    // Notices lost while the canaries are awaited may be theirs.
    const Clock::time_point from = std::min(since, Clock::now());
    std::unique_lock guard(lock_);
    ++round_;
    canaries_.clear();
    const bool closers = std::any_of(done_.begin(), done_.end(), [](const auto& d) { return d.has_value(); });
    asked_.notify_all();
    if (!closers) {
        guard.unlock();
        close_canary();
        guard.lock();
    }
    const auto heard = [&] {
        return lost_ >= from ||
               (std::all_of(done_.begin(), done_.end(), [&](const auto& d) { return !d || *d == round_; }) &&
                std::none_of(canaries_.begin(), canaries_.end(), [&](std::uint64_t c) { return awaited_.contains(c); }));
    };
    const bool in_time = heard_.wait_until(guard, deadline, heard) && !canaries_.empty();
    for (const std::uint64_t c : canaries_) awaited_.erase(c);
    if (lost_ >= from) return Since::lost;
    if (!in_time) return Since::late;
    if (const auto at = closed_.find(port); at != closed_.end() && at->second >= since) return Since::closed;
    return Since::none;
}

}  // namespace platform::udp
