#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

// UDP sockets that share a port the way programs that set SO_REUSEADDR do, made by this process
// or held by a child that took another user id: what the OSC server's sender lookup must see
// through. Plain POSIX, so the tests do not depend on the code they test.
namespace korvane_test {

// Where a socket is bound: "127.0.0.1", "127.0.0.2", "0.0.0.0", "::" (serving IPv4 too unless
// `v6_only`) or "::1" (IPv6 alone); with SO_REUSEADDR unless told otherwise.
struct Bound {
    std::string address;
    bool reuse = true;
    bool v6_only = false;
    friend bool operator==(const Bound&, const Bound&) = default;
};

// A UDP socket bound to `at` and `port`; -1 when the system refuses.
inline int reuse_socket(const Bound& at, std::uint16_t port) {
    const bool v6 = at.address.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1, off = 0;
    if (at.reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound = -1;
    if (v6) {
        const int only = at.address == "::" && !at.v6_only ? off : on;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        ::inet_pton(AF_INET6, at.address.c_str(), &a.sin6_addr);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, at.address.c_str(), &a.sin_addr);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (bound != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The port a socket is bound to.
inline std::uint16_t port_of(int fd) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// Sends `datagram` from `fd` to 127.0.0.1:`to` with 127.0.0.1 as its source address, whichever
// address the socket is bound to (IP_PKTINFO; an IPv6 socket sends to ::ffff:127.0.0.1), as a
// program that shares a port can. False when the system refuses.
inline bool send_as_loopback(int fd, const std::string& datagram, std::uint16_t to) {
    sockaddr_storage domain{};
    socklen_t n = sizeof domain;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&domain), &n);
    iovec part{const_cast<char*>(datagram.data()), datagram.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (domain.ss_family == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(to);
        ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
        message.msg_name = &a;
        message.msg_namelen = sizeof a;
        return ::sendmsg(fd, &message, 0) == static_cast<ssize_t>(datagram.size());
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
    message.msg_name = &a;
    message.msg_namelen = sizeof a;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    return ::sendmsg(fd, &message, 0) == static_cast<ssize_t>(datagram.size());
}

// A socket like `reuse_socket`'s, held open by a child process running as `uid` until this is
// dropped, or, given a datagram, one that sends it to 127.0.0.1:`to` (`send_as_loopback`) and
// is closed at once: a program of another user that shares the port, sends and leaves before
// anyone can look. Needs root. Fork it before the test starts threads of its own where it can;
// the child makes only system calls.
class HeldAs {
public:
    HeldAs(uid_t uid, const Bound& at, std::uint16_t port, const std::string& datagram = {}, std::uint16_t to = 0) {
        int told[2], done[2];
        if (::pipe2(told, O_CLOEXEC) != 0 || ::pipe2(done, O_CLOEXEC) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            // Its own copy of the end the parent closes would keep its read from ending.
            ::close(done[1]);
            ::close(told[0]);
            char ok = 0;
            if (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0) {
                const int fd = reuse_socket(at, port);
                ok = fd >= 0 && (datagram.empty() || send_as_loopback(fd, datagram, to));
                if (fd >= 0 && !datagram.empty()) ::close(fd);
            }
            (void)!::write(told[1], &ok, 1);
            char byte = 0;
            (void)!::read(done[0], &byte, 1);
            ::_exit(0);
        }
        ::close(told[1]);
        ::close(done[0]);
        done_ = done[1];
        char ok = 0;
        bound_ = child_ > 0 && ::read(told[0], &ok, 1) == 1 && ok == 1;
        ::close(told[0]);
    }
    HeldAs(const HeldAs&) = delete;
    HeldAs& operator=(const HeldAs&) = delete;
    ~HeldAs() {
        if (done_ >= 0) ::close(done_);  // the child's read ends
        if (child_ > 0) {
            int status = 0;
            ::waitpid(child_, &status, 0);
        }
    }

    // Whether the child bound its socket (and sent, given a datagram).
    bool bound() const { return bound_; }

private:
    pid_t child_ = -1;
    int done_ = -1;
    bool bound_ = false;
};

}  // namespace korvane_test
