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
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "korvane_base/read_file.hpp"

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

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// One socket of the port as a text table shows it: its addresses, its owner and its inode.
struct Line {
    std::string local, remote, inode;
    uid_t uid = 0;
    friend bool operator==(const Line&, const Line&) = default;
    friend auto operator<=>(const Line&, const Line&) = default;
};

// Adds the sockets of `table` whose own port is `port` (as the tables write it: ":1F41").
std::expected<void, Error> lines_of(std::string_view table, std::string_view port, std::vector<Line>& lines) {
    std::size_t at = table.find('\n');  // the heading
    while (at != std::string_view::npos && at + 1 < table.size()) {
        const std::size_t end = std::min(table.find('\n', at + 1), table.size());
        const auto fields = fields_of(table.substr(at + 1, end - at - 1));
        at = end;
        // sl, local address, remote address, state, queues, timer, retransmits, uid, timeout, inode, …
        if (fields.size() < 10) continue;
        if (!fields[1].ends_with(port)) continue;
        Line line{std::string(fields[1]), std::string(fields[2]), std::string(fields[9]), 0};
        const auto [rest, ec] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), line.uid);
        if (ec != std::errc() || rest != fields[7].data() + fields[7].size()) return std::unexpected(error_of(EPROTO));
        lines.push_back(std::move(line));
    }
    return {};
}

std::expected<std::vector<Line>, Error> read_tables(std::string_view port) {
    std::vector<Line> lines;
    for (const char* path : {"/proc/net/udp", "/proc/net/udp6"}) {
        const auto table = korvane_base::read_file(path);
        // A machine without IPv6 has no table for it.
        if (!table) {
            if (table.error() == ENOENT) continue;
            return std::unexpected(error_of(table.error()));
        }
        if (auto done = lines_of(*table, port, lines); !done) return std::unexpected(done.error());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::expected<std::vector<uid_t>, Error> by_text(std::uint16_t port) {
    std::array<char, 8> port_text{};
    std::snprintf(port_text.data(), port_text.size(), ":%04X", static_cast<unsigned>(port));
    // A line skipped in one reading (see `Tables::text`) shows as two readings that differ; three
    // readings that never agree twice running say the tables are changing too fast to be read.
    auto last = read_tables(port_text.data());
    if (!last) return std::unexpected(last.error());
    for (int reading = 1; reading < 3; ++reading) {
        auto next = read_tables(port_text.data());
        if (!next) return std::unexpected(next.error());
        if (*next == *last) {
            std::vector<uid_t> uids;
            for (const Line& line : *next) uids.push_back(line.uid);
            return uids;
        }
        last = std::move(next);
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
