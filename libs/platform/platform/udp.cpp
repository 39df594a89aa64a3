/*
 * Owns Linux UDP sockets through a movable handle and converts between addresses held as plain
 * bytes and the kernel's sockaddr forms. A socket starts in `bind`, which also reads back the
 * address it really got; `receive` and `send_to` then use the descriptor, and addresses cross the
 * system boundary through one pair of conversion helpers. The factory, receive and send calls
 * report failure as an `Error` taken from errno. A duplicate has its own descriptor but shares the
 * kernel socket, so the port stays bound until the last of them closes.
 */
#include "platform/udp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <utility>

namespace platform::udp {

namespace {

// Copies errno first, because later library calls may change it; call this directly after the
// failing call.
Error error_now() {
    const int code = errno;
    return Error{code, std::strerror(code)};
}

// Storage large and aligned enough for either family; `size` is the length in use, which the
// kernel checks against the family.
struct SockAddr {
    sockaddr_storage storage{};
    socklen_t size = 0;

    const sockaddr* get() const noexcept { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* get() noexcept { return reinterpret_cast<sockaddr*>(&storage); }
};

// Only the port needs swapping to network order: 9313 (0x2461) is stored as bytes 24 61. Address
// bytes are in that order already.
SockAddr to_sockaddr(const Address& a) noexcept {
    SockAddr s;
    if (a.family() == Address::Family::V4) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(a.port());
        std::memcpy(&in.sin_addr, a.bytes().data(), 4);
        std::memcpy(&s.storage, &in, sizeof in);
        s.size = sizeof in;
    } else {
        sockaddr_in6 in{};
        in.sin6_family = AF_INET6;
        in.sin6_port = htons(a.port());
        std::memcpy(&in.sin6_addr, a.bytes().data(), 16);
        std::memcpy(&s.storage, &in, sizeof in);
        s.size = sizeof in;
    }
    return s;
}

// Every family but AF_INET6 is read as IPv4, so call it only on storage the kernel has filled. An
// IPv6 scope id is dropped.
Address from_sockaddr(const sockaddr_storage& s) noexcept {
    if (s.ss_family == AF_INET6) {
        sockaddr_in6 in{};
        std::memcpy(&in, &s, sizeof in);
        std::array<std::uint8_t, 16> b{};
        std::memcpy(b.data(), &in.sin6_addr, 16);
        return Address::v6(b, ntohs(in.sin6_port));
    }
    sockaddr_in in{};
    std::memcpy(&in, &s, sizeof in);
    std::array<std::uint8_t, 4> b{};
    std::memcpy(b.data(), &in.sin_addr, 4);
    return Address::v4(b, ntohs(in.sin_port));
}

}  // namespace

Address Address::v4(std::array<std::uint8_t, 4> bytes, std::uint16_t port) noexcept {
    Address a;
    a.family_ = Family::V4;
    // The defaulted comparison covers all sixteen bytes, so the twelve behind an IPv4 address must
    // be zero for equal addresses to match.
    a.bytes_ = {};
    std::copy(bytes.begin(), bytes.end(), a.bytes_.begin());
    a.port_ = port;
    return a;
}

Address Address::v6(std::array<std::uint8_t, 16> bytes, std::uint16_t port) noexcept {
    Address a;
    a.family_ = Family::V6;
    a.bytes_ = bytes;
    a.port_ = port;
    return a;
}

Address Address::loopback_v4(std::uint16_t port) noexcept { return v4({127, 0, 0, 1}, port); }

Address Address::loopback_v6(std::uint16_t port) noexcept {
    std::array<std::uint8_t, 16> b{};
    b[15] = 1;
    return v6(b, port);
}

// The span points into this object and must not outlive it.
std::span<const std::uint8_t> Address::bytes() const noexcept {
    return {bytes_.data(), family_ == Family::V4 ? std::size_t{4} : std::size_t{16}};
}

Address Address::with_port(std::uint16_t port) const noexcept {
    Address a = *this;
    a.port_ = port;
    return a;
}

std::string Address::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    const int af = family_ == Family::V4 ? AF_INET : AF_INET6;
    inet_ntop(af, bytes_.data(), buffer, sizeof buffer);
    const std::string port = std::to_string(port_);
    if (family_ == Family::V4) return std::string(buffer) + ":" + port;
    // Brackets keep the port's colon apart from those inside an IPv6 address.
    return "[" + std::string(buffer) + "]:" + port;
}

bool Error::in_use() const noexcept { return code == EADDRINUSE; }

std::expected<Socket, Error> Socket::bind(const Address& local) {
    const int af = local.family() == Address::Family::V4 ? AF_INET : AF_INET6;
    const int fd = ::socket(af, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(error_now());
    if (af == AF_INET6) {
        // An IPv6 socket serves IPv6 only, so a port taken on 127.0.0.1 stays free on ::1.
        const int on = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    const int on = 1;
    // Without this option no timestamp message arrives and `came` stays at the epoch.
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    const SockAddr addr = to_sockaddr(local);
    if (::bind(fd, addr.get(), addr.size) != 0) {
        // Taken before the close, which could overwrite errno.
        const Error e = error_now();
        ::close(fd);
        return std::unexpected(e);
    }
    SockAddr bound;
    // In: the room available; out: the length of the address written.
    bound.size = sizeof bound.storage;
    if (::getsockname(fd, bound.get(), &bound.size) != 0) {
        const Error e = error_now();
        ::close(fd);
        return std::unexpected(e);
    }
    return Socket(fd, from_sockaddr(bound.storage));
}

// The -1 left behind keeps the source's destructor from closing the descriptor now owned here.
Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)), local_(other.local_) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its dead number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        local_ = other.local_;
    }
    return *this;
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<Datagram, Error> Socket::receive(std::span<std::uint8_t> buffer) const {
    for (;;) {
        SockAddr from;
        iovec part{buffer.data(), buffer.size()};
        // Room for exactly one timestamp message, aligned because the CMSG macros read headers in
        // place.
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control{};
        msghdr message{};
        message.msg_name = from.get();
        message.msg_namelen = sizeof from.storage;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t n = ::recvmsg(fd_, &message, 0);
        // Zero counts as success: an empty datagram and a wake both give it.
        if (n >= 0) {
            Datagram d;
            d.size = static_cast<std::size_t>(n);
            // After a wake the kernel names no sender.
            if (message.msg_namelen > 0) d.from = from_sockaddr(from.storage);
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_TIMESTAMPNS) continue;
                timespec at{};
                std::memcpy(&at, CMSG_DATA(c), sizeof at);
                // Seconds and nanoseconds add up: 5 s and 250000000 ns become 5.25 s after the
                // epoch.
                d.came = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec)));
            }
            return d;
        }
        if (errno == EINTR) continue;
        return std::unexpected(error_now());
    }
}

std::expected<void, Error> Socket::send_to(std::span<const std::uint8_t> bytes, const Address& to) const {
    const SockAddr addr = to_sockaddr(to);
    for (;;) {
        // A datagram goes out whole or not at all, so no remainder is left to send.
        if (::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, addr.get(), addr.size) >= 0) return {};
        if (errno == EINTR) continue;
        return std::unexpected(error_now());
    }
}

std::expected<Socket, Error> Socket::duplicate() const {
    // Sets close-on-exec in the same step; a plain dup would leave the flag off.
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(error_now());
    return Socket(fd, local_);
}

// Shuts the socket down but leaves the descriptor open, so its number cannot be reused under a
// thread still receiving. Duplicates are woken too.
void Socket::wake() const noexcept {
    // Linux answers ENOTCONN for an unconnected UDP socket, yet the shutdown still ends a
    // receive blocked on it; the answer is of no use here.
    const int saved = errno;
    ::shutdown(fd_, SHUT_RDWR);
    errno = saved;
}

}  // namespace platform::udp
