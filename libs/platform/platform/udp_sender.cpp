#include "platform/udp_sender.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "platform/udp_text_tables.hpp"

namespace platform::udp {

namespace {

Error error_of(int code) { return Error{code, std::strerror(code)}; }

struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
};

// One socket of the kernel's answer: the message and the attributes after it.
Holder holder_of(const char* payload, std::size_t size, int family) {
    inet_diag_msg found{};
    std::memcpy(&found, payload, sizeof found);
    Holder holder;
    holder.uid = static_cast<uid_t>(found.idiag_uid);
    holder.inode = found.idiag_inode;
    holder.family = family == AF_INET ? Address::Family::V4 : Address::Family::V6;
    std::array<std::uint8_t, 16> address{};
    std::memcpy(address.data(), found.id.idiag_src, address.size());
    const std::size_t length = family == AF_INET ? 4 : 16;
    holder.every_address = std::all_of(address.begin(), address.begin() + length, [](std::uint8_t b) { return b == 0; });
    holder.on_device = found.id.idiag_if != 0;
    // The kernel adds IPV6_V6ONLY for IPv6 sockets that are not connected.
    std::size_t at = NLMSG_ALIGN(sizeof found);
    while (at + sizeof(rtattr) <= size) {
        rtattr attribute{};
        std::memcpy(&attribute, payload + at, sizeof attribute);
        if (attribute.rta_len < sizeof attribute || attribute.rta_len > size - at) break;
        if (attribute.rta_type == INET_DIAG_SKV6ONLY && attribute.rta_len >= RTA_LENGTH(1))
            holder.v6_only = payload[at + RTA_LENGTH(0)] != 0;
        at += RTA_ALIGN(attribute.rta_len);
    }
    return holder;
}

// Asks the kernel for every UDP socket of `family` bound to `port` and adds them to `holders`.
std::expected<void, Error> dump_port(int fd, int family, std::uint16_t port, std::uint32_t seq,
                                     std::vector<Holder>& holders) {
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
            if (found.id.idiag_sport == htons(port)) holders.push_back(holder_of(payload, header.nlmsg_len - body, family));
        }
    }
}

std::expected<std::vector<Holder>, Error> by_diagnostics(std::uint16_t port) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::unexpected(error_of(errno));
    const Closer closer{fd};
    // The kernel answers within the send; the limit only keeps a kernel that does not from
    // holding the caller.
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::vector<Holder> holders;
    // IPv4 sockets, then IPv6 ones (which include those that serve IPv4 as well).
    if (auto done = dump_port(fd, AF_INET, port, 1, holders); !done) return std::unexpected(done.error());
    if (auto done = dump_port(fd, AF_INET6, port, 2, holders); !done) return std::unexpected(done.error());
    return holders;
}

// The walks of one text table; a table that does not exist (no IPv6 here) holds no socket.
std::expected<std::vector<text_tables::Walk>, Error> walks_in(const char* path, int reading) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t first = text_tables::first_read_of(reading, page);
    const auto read = text_tables::read_walks(path, first);
    if (read.error == ENOENT) return std::vector<text_tables::Walk>{{{}, true, true}};
    if (read.error != 0) return std::unexpected(error_of(read.error));
    auto walks = text_tables::walks_of(read.reads, first, page);
    if (!walks) return std::unexpected(error_of(EPROTO));
    return std::move(*walks);
}

std::expected<std::vector<Holder>, Error> by_text(std::uint16_t port) {
    // Most readings show the port's slot whole in some walk of each table (see
    // `text_tables`); one that does not is read again, its reads meeting elsewhere. A reading
    // costs well under a millisecond, and the caller bounds the wait anyway. A port none of whose
    // lines shows is read a few times more before it counts as closed, since a line can be
    // skipped.
    constexpr int READINGS = 32, EMPTY_READINGS = 3;
    int empty = 0;
    for (int reading = 0; reading < READINGS; ++reading) {
        const auto v4 = walks_in("/proc/net/udp", reading);
        if (!v4) return std::unexpected(v4.error());
        const auto v6 = walks_in("/proc/net/udp6", reading);
        if (!v6) return std::unexpected(v6.error());
        auto holders = text_tables::holders_in(*v4, *v6, port);
        if (!holders) continue;
        if (!holders->empty() || ++empty == EMPTY_READINGS) return std::move(*holders);
    }
    return std::unexpected(Error{EAGAIN, "the socket tables changed while they were read"});
}

// A documentation address (RFC 5737, RFC 3849) chosen at random: no machine is given one, and no
// program can count on which one a probe takes.
sockaddr_storage probe_address(Address::Family family, std::uint16_t port) {
    thread_local std::mt19937 random{std::random_device{}()};
    sockaddr_storage out{};
    if (family == Address::Family::V4) {
        static constexpr std::array<std::array<std::uint8_t, 3>, 3> RANGES{{{192, 0, 2}, {198, 51, 100}, {203, 0, 113}}};
        const auto& range = RANGES[random() % RANGES.size()];
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        const std::array<std::uint8_t, 4> bytes{range[0], range[1], range[2], static_cast<std::uint8_t>(1 + random() % 254)};
        std::memcpy(&a.sin_addr, bytes.data(), bytes.size());
        std::memcpy(&out, &a, sizeof a);
    } else {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        std::array<std::uint8_t, 16> bytes{0x20, 0x01, 0x0d, 0xb8};
        for (std::size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(random());
        std::memcpy(&a.sin6_addr, bytes.data(), bytes.size());
        std::memcpy(&out, &a, sizeof a);
    }
    return out;
}

}  // namespace

std::expected<bool, Error> could_share(Address::Family family, std::uint16_t port) {
    const bool v4 = family == Address::Family::V4;
    const int fd = ::socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(error_of(errno));
    const Closer closer{fd};
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::setsockopt(fd, SOL_IP, IP_FREEBIND, &on, sizeof on) != 0)
        return std::unexpected(error_of(errno));
    // IPv6 alone: whether IPv4 binds are open is the IPv4 probe's question.
    if (!v4 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) return std::unexpected(error_of(errno));
    const sockaddr_storage at = probe_address(family, port);
    const socklen_t size = v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), size) == 0) return true;
    if (errno == EADDRINUSE) return false;
    return std::unexpected(error_of(errno));
}

Senders Senders::of(const Address& local) {
    // The server's own socket is bound to its port, so a kernel that answers finds it.
    const auto own = by_diagnostics(local.port());
    return Senders(own && !own->empty() ? Tables::diagnostics : Tables::text);
}

std::expected<std::vector<Holder>, Error> Senders::holders(const Address& sender) const {
    return tables_ == Tables::diagnostics ? by_diagnostics(sender.port()) : by_text(sender.port());
}

}  // namespace platform::udp
