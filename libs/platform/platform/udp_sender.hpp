#pragma once
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "platform/udp.hpp"

// Which users could have sent a datagram on this machine. UDP carries no credentials, and a
// datagram names only the port it left from: a socket bound to that port on any address, of
// either family, may send from it, since a sender chooses its source address among the
// machine's own (IP_PKTINFO) and sockets that set SO_REUSEADDR share a port. So the owners of
// every socket bound to the sender's port are read from the kernel's socket tables, in the
// datagram's own network namespace, while the sender is still waiting for its answer. Blocking
// system calls (requests to the kernel, or reads of its text tables); any thread but an audio
// one; allocates.
namespace platform::udp {

// Where the owners of sockets are read.
enum class Tables : std::uint8_t {
    // The kernel's socket-diagnostics query for UDP (NETLINK_SOCK_DIAG), asked for the sockets of
    // one port: the kernel walks the port's slot of its table under the slot's lock, so the
    // answer is every socket bound there at one instant, and no text is parsed. Kernels built
    // without its UDP module do not answer.
    diagnostics,
    // /proc/net/udp and /proc/net/udp6, the same tables as text: every open UDP socket of the
    // machine a line, walked in full for each lookup. The kernel hands them out a page at a
    // time and walks the table again for each page, so a line can be skipped while other
    // sockets open and close; a lookup reads them until the port's slot of the table shows
    // whole within one page of each (`text_tables`).
    text,
};

// One open UDP socket bound to a sender's port, as the tables show it.
struct Holder {
    uid_t uid = 0;
    // Names the socket while it is open: a socket seen in two lookups with the same inode was
    // open all the time between them.
    std::uint64_t inode = 0;
    // The table it is in: an IPv6 socket may serve IPv4 too (see `v6_only`).
    Address::Family family = Address::Family::V4;
    // Bound to every address of its family (0.0.0.0 or ::), as a socket that sends without
    // binding first is; a socket that connects takes one address.
    bool every_address = false;
    // An IPv6 socket that serves IPv6 alone (IPV6_V6ONLY); unknown where the tables do not say
    // (the text tables, and sockets that connect).
    std::optional<bool> v6_only;
    // Bound to one network device (SO_BINDTODEVICE), so a socket bound to another device may
    // share its address and port. The text tables do not show it.
    bool on_device = false;
    friend bool operator==(const Holder&, const Holder&) = default;
};

// Whether some program could bind `port` now, beside the sockets already there, on an address
// of `family` nobody holds, by setting SO_REUSEADDR: true unless a socket on the port bound to
// every address of `family` (a dual-stack :: counts for IPv4 too) lacks SO_REUSEADDR, which
// refuses every such bind, of any user. The tables do not show SO_REUSEADDR, so this binds a
// socket there for an instant, SO_REUSEADDR set, to an address of the documentation ranges
// (192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24, 2001:db8::/32) chosen at random, with
// IP_FREEBIND since no machine is given such an address: no datagram can be addressed to it, so
// the probe takes none from anyone. An error when the system refuses the bind for another reason
// (a port below 1024 without the right to bind it). Any thread but an audio one.
std::expected<bool, Error> could_share(Address::Family family, std::uint16_t port);

// The sockets that could send to one bound socket of this program.
class Senders {
public:
    // For datagrams received on `local`: the diagnostics query when the kernel answers it for
    // `local`'s own port (so an empty answer means no socket, not a query it cannot answer), else
    // the text tables.
    static Senders of(const Address& local);

    explicit Senders(Tables tables) noexcept : tables_(tables) {}

    Tables tables() const noexcept { return tables_; }

    // Every open UDP socket bound to `sender`'s port, on any address (the wildcards 0.0.0.0 and
    // :: included, IPv4-mapped IPv6 too), of either table, in no particular order. Empty when
    // none is open: the sender has closed its socket. An error when the tables cannot be read,
    // or (text tables) never show the port's sockets at one instant.
    std::expected<std::vector<Holder>, Error> holders(const Address& sender) const;

private:
    Tables tables_;
};

}  // namespace platform::udp
