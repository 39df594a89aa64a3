#include "platform/udp_sender.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "korvane_base/read_file.hpp"

namespace platform::udp {

namespace {

Error error_of(int code) { return Error{code, std::strerror(code)}; }

struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
};

std::expected<std::optional<uid_t>, Error> by_diagnostics(const Address& sender, const Address& local) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::unexpected(error_of(errno));
    const Closer closer{fd};
    // The kernel answers within the send; the limit only keeps a kernel that does not from
    // holding the caller.
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.header.nlmsg_seq = 1;
    ask.request.sdiag_family = sender.family() == Address::Family::V4 ? AF_INET : AF_INET6;
    ask.request.sdiag_protocol = IPPROTO_UDP;
    ask.request.idiag_states = ~0u;
    // Asked without a dump, the kernel looks up the one socket that would take a datagram sent
    // from the "source" to the "destination": from `local` to `sender`, that is the sender's own.
    inet_diag_sockid& id = ask.request.id;
    id.idiag_sport = htons(local.port());
    std::memcpy(id.idiag_src, local.bytes().data(), local.bytes().size());
    id.idiag_dport = htons(sender.port());
    std::memcpy(id.idiag_dst, sender.bytes().data(), sender.bytes().size());
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    while (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        if (errno != EINTR) return std::unexpected(error_of(errno));
    }
    alignas(nlmsghdr) std::array<char, 8192> answer{};
    ssize_t n = -1;
    do {
        n = ::recv(fd, answer.data(), answer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(error_of(errno));

    const auto size = static_cast<std::size_t>(n);
    if (size < sizeof(nlmsghdr)) return std::unexpected(error_of(EPROTO));
    nlmsghdr header{};
    std::memcpy(&header, answer.data(), sizeof header);
    const std::size_t body = NLMSG_LENGTH(0);
    if (header.nlmsg_len > size) return std::unexpected(error_of(EPROTO));
    if (header.nlmsg_type == NLMSG_ERROR && header.nlmsg_len >= body + sizeof(nlmsgerr)) {
        nlmsgerr error{};
        std::memcpy(&error, answer.data() + body, sizeof error);
        // No socket there: the sender has closed it.
        if (error.error == -ENOENT) return std::nullopt;
        return std::unexpected(error_of(error.error < 0 ? -error.error : EPROTO));
    }
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len < body + sizeof(inet_diag_msg))
        return std::unexpected(error_of(EPROTO));
    inet_diag_msg found{};
    std::memcpy(&found, answer.data() + body, sizeof found);
    return static_cast<uid_t>(found.idiag_uid);
}

// An address and port as the kernel's text tables show them: each 32-bit word of the address as
// the machine holds it, in eight hexadecimal digits, then the port in four.
std::string table_text(std::span<const std::uint8_t> bytes, std::uint16_t port) {
    std::string text;
    char word_text[9];
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes.data() + at, 4);
        std::snprintf(word_text, sizeof word_text, "%08X", word);
        text += word_text;
    }
    char port_text[6];
    std::snprintf(port_text, sizeof port_text, "%04X", static_cast<unsigned>(port));
    return text + ":" + port_text;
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

// The owner in one text table of a socket bound at `exact` (or, failing that, at `any`, every
// address at the port), unconnected or connected to `peer`.
struct TableMatch {
    std::optional<uid_t> exact;
    std::optional<uid_t> any;
};

void look_through(std::string_view table, const std::string& exact, const std::string& any, const std::string& peer,
                  std::string_view unconnected, TableMatch& match) {
    std::size_t at = table.find('\n');  // the heading
    while (at != std::string_view::npos && at < table.size()) {
        const std::size_t end = std::min(table.find('\n', at + 1), table.size());
        const auto fields = fields_of(table.substr(at + 1, end - at - 1));
        at = end;
        // sl, local address, remote address, state, queues, timer, retransmits, uid, …
        if (fields.size() < 8 || (fields[2] != unconnected && fields[2] != peer)) continue;
        const bool bound_there = fields[1] == exact;
        if (!bound_there && fields[1] != any) continue;
        auto& slot = bound_there ? match.exact : match.any;
        uid_t uid = 0;
        const auto [rest, ec] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
        if (ec == std::errc() && rest == fields[7].data() + fields[7].size() && !slot) slot = uid;
    }
}

// The address as an IPv6 socket that also serves IPv4 sees it: ::ffff:a.b.c.d.
std::array<std::uint8_t, 16> mapped(std::span<const std::uint8_t> v4) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[10] = bytes[11] = 0xFF;
    std::memcpy(bytes.data() + 12, v4.data(), 4);
    return bytes;
}

std::expected<std::optional<uid_t>, Error> by_text(const Address& sender, const Address& local) {
    TableMatch match;
    const std::array<std::uint8_t, 16> none{};
    const auto read = [&](const char* path, std::span<const std::uint8_t> from, std::span<const std::uint8_t> to,
                          std::span<const std::uint8_t> zero) -> std::expected<void, Error> {
        const auto table = korvane_base::read_file(path);
        // A machine without IPv6 has no table for it.
        if (!table)
            return table.error() == ENOENT ? std::expected<void, Error>{} : std::unexpected(error_of(table.error()));
        look_through(*table, table_text(from, sender.port()), table_text(zero, sender.port()),
                     table_text(to, local.port()), table_text(zero, 0), match);
        return {};
    };
    if (sender.family() == Address::Family::V4) {
        const std::span<const std::uint8_t> zero(none.data(), 4);
        if (auto done = read("/proc/net/udp", sender.bytes(), local.bytes(), zero); !done)
            return std::unexpected(done.error());
        // An IPv6 socket that serves IPv4 as well sends from mapped addresses.
        const auto from = mapped(sender.bytes());
        const auto to = mapped(local.bytes());
        if (auto done = read("/proc/net/udp6", from, to, none); !done) return std::unexpected(done.error());
    } else {
        if (auto done = read("/proc/net/udp6", sender.bytes(), local.bytes(), none); !done)
            return std::unexpected(done.error());
    }
    return match.exact ? match.exact : match.any;
}

}  // namespace

Senders Senders::of(const Address& local) {
    const Senders asked(local, Tables::diagnostics);
    const auto own = asked.owner(local);
    return own && *own ? asked : Senders(local, Tables::text);
}

std::expected<std::optional<uid_t>, Error> Senders::owner(const Address& sender) const {
    if (sender.family() != local_.family()) return std::unexpected(error_of(EAFNOSUPPORT));
    return tables_ == Tables::diagnostics ? by_diagnostics(sender, local_) : by_text(sender, local_);
}

}  // namespace platform::udp
