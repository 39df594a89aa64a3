#include "platform/udp_sender.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/udp_text_tables.hpp"

namespace platform::udp {

namespace {

Error error_of(int code) { return Error{code, std::strerror(code)}; }

struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
};

// Asks the kernel for every UDP socket of `family` bound to `port` and adds their owners to
// `uids`.
std::expected<void, Error> dump_port(int fd, int family, std::uint16_t port, std::uint32_t seq,
                                     std::vector<uid_t>& uids) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.header.nlmsg_seq = seq;
    ask.request.sdiag_family = static_cast<std::uint8_t>(family);
    ask.request.sdiag_protocol = IPPROTO_UDP;
    ask.request.idiag_states = ~0u;
    // The UDP dump leaves out every socket whose own port is not this one (and, asked for none,
    // looks at no remote port): the sockets of one port share one slot of the kernel's table.
    ask.request.id.idiag_sport = htons(port);
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    while (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        if (errno != EINTR) return std::unexpected(error_of(errno));
    }
    alignas(nlmsghdr) std::array<char, 16384> answer{};
    for (;;) {
        ssize_t n = -1;
        do {
            n = ::recv(fd, answer.data(), answer.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return std::unexpected(error_of(errno));
        auto left = static_cast<std::size_t>(n);
        std::size_t at = 0;
        const std::size_t body = NLMSG_LENGTH(0);
        while (at + sizeof(nlmsghdr) <= left) {
            nlmsghdr header{};
            std::memcpy(&header, answer.data() + at, sizeof header);
            if (header.nlmsg_len < sizeof header || header.nlmsg_len > left - at) return std::unexpected(error_of(EPROTO));
            const char* payload = answer.data() + at + body;
            at += NLMSG_ALIGN(header.nlmsg_len);
            if (header.nlmsg_seq != seq) continue;
            if (header.nlmsg_type == NLMSG_DONE) {
                int status = 0;
                if (header.nlmsg_len >= body + sizeof status) std::memcpy(&status, payload, sizeof status);
                if (status < 0) return std::unexpected(error_of(-status));
                return {};
            }
            if (header.nlmsg_type == NLMSG_ERROR) {
                nlmsgerr error{};
                if (header.nlmsg_len < body + sizeof error) return std::unexpected(error_of(EPROTO));
                std::memcpy(&error, payload, sizeof error);
                return std::unexpected(error_of(error.error < 0 ? -error.error : EPROTO));
            }
            if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len < body + sizeof(inet_diag_msg))
                return std::unexpected(error_of(EPROTO));
            inet_diag_msg found{};
            std::memcpy(&found, payload, sizeof found);
            // Only the asked port is dumped; a kernel that ignored the port would name others.
            if (found.id.idiag_sport == htons(port)) uids.push_back(static_cast<uid_t>(found.idiag_uid));
        }
    }
}

std::expected<std::vector<uid_t>, Error> by_diagnostics(std::uint16_t port) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::unexpected(error_of(errno));
    const Closer closer{fd};
    // The kernel answers within the send; the limit only keeps a kernel that does not from
    // holding the caller.
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::vector<uid_t> uids;
    // IPv4 sockets, then IPv6 ones (which include those that serve IPv4 as well).
    if (auto done = dump_port(fd, AF_INET, port, 1, uids); !done) return std::unexpected(done.error());
    if (auto done = dump_port(fd, AF_INET6, port, 2, uids); !done) return std::unexpected(done.error());
    return uids;
}

// The walks of one text table; a table that does not exist (no IPv6 here) holds no socket.
std::expected<std::vector<text_tables::Walk>, Error> walks_in(const char* path) {
    const auto read = text_tables::read_walks(path);
    if (read.error == ENOENT) return std::vector<text_tables::Walk>{{{}, true, true}};
    if (read.error != 0) return std::unexpected(error_of(read.error));
    auto walks = text_tables::walks_of(read.reads, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
    if (!walks) return std::unexpected(error_of(EPROTO));
    return std::move(*walks);
}

std::expected<std::vector<uid_t>, Error> by_text(std::uint16_t port) {
    // Most readings show the port's slot whole in some walk of each table (see
    // `text_tables`); one that does not is read again. A reading costs well under a
    // millisecond, and the caller bounds the wait anyway. A port none of whose lines shows is
    // read a few times more before it counts as closed, since a line can be skipped.
    constexpr int READINGS = 32, EMPTY_READINGS = 3;
    int empty = 0;
    for (int reading = 0; reading < READINGS; ++reading) {
        const auto v4 = walks_in("/proc/net/udp");
        if (!v4) return std::unexpected(v4.error());
        const auto v6 = walks_in("/proc/net/udp6");
        if (!v6) return std::unexpected(v6.error());
        auto uids = text_tables::owners_in(*v4, *v6, port);
        if (!uids) continue;
        if (!uids->empty() || ++empty == EMPTY_READINGS) return std::move(*uids);
    }
    return std::unexpected(Error{EAGAIN, "the socket tables changed while they were read"});
}

}  // namespace

Senders Senders::of(const Address& local) {
    // The server's own socket is bound to its port, so a kernel that answers finds it.
    const auto own = by_diagnostics(local.port());
    return Senders(own && !own->empty() ? Tables::diagnostics : Tables::text);
}

std::expected<std::vector<uid_t>, Error> Senders::owners(const Address& sender) const {
    return tables_ == Tables::diagnostics ? by_diagnostics(sender.port()) : by_text(sender.port());
}

}  // namespace platform::udp
