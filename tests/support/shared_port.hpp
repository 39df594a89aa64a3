#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

// UDP sockets that share a port the way programs that set SO_REUSEADDR do, made by this process
// or held by a child that took another user id: what the OSC server's sender lookup must see
// through. Plain POSIX, so the tests do not depend on the code they test.
namespace korvane_test {

// Where a socket is bound: "127.0.0.1", "0.0.0.0", "::" (serving IPv4 too) or "::1".
struct Bound {
    std::string address;
    friend bool operator==(const Bound&, const Bound&) = default;
};

// A UDP socket bound to `at` and `port` with SO_REUSEADDR; -1 when the system refuses.
inline int reuse_socket(const Bound& at, std::uint16_t port) {
    const bool v6 = at.address.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1, off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound = -1;
    if (v6) {
        // The wildcard serves IPv4 too, as a dual-stack program's does; ::1 serves IPv6 alone.
        const int only = at.address == "::" ? off : on;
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

// A socket like `reuse_socket`'s, held open by a child process running as `uid` until this is
// dropped. Needs root. Fork it before the test starts threads of its own where it can; the
// child makes only system calls.
class HeldAs {
public:
    HeldAs(uid_t uid, const Bound& at, std::uint16_t port) {
        int told[2], done[2];
        if (::pipe2(told, O_CLOEXEC) != 0 || ::pipe2(done, O_CLOEXEC) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            // Its own copy of the end the parent closes would keep its read from ending.
            ::close(done[1]);
            ::close(told[0]);
            char ok = 0;
            if (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0 &&
                reuse_socket(at, port) >= 0)
                ok = 1;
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

    // Whether the child bound its socket.
    bool bound() const { return bound_; }

private:
    pid_t child_ = -1;
    int done_ = -1;
    bool bound_ = false;
};

}  // namespace korvane_test
