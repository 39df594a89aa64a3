#pragma once
#include <sys/types.h>

#include <cstdint>
#include <expected>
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

// The owners of the sockets that could send to one bound socket of this program.
class Senders {
public:
    // For datagrams received on `local`: the diagnostics query when the kernel answers it for
    // `local`'s own port (so an empty answer means no socket, not a query it cannot answer), else
    // the text tables.
    static Senders of(const Address& local);

    explicit Senders(Tables tables) noexcept : tables_(tables) {}

    Tables tables() const noexcept { return tables_; }

    // The user id of every open UDP socket bound to `sender`'s port, on any address (the
    // wildcards 0.0.0.0 and :: included, IPv4-mapped IPv6 too), in no particular order. Empty
    // when none is open: the sender has closed its socket. An error when the tables cannot be
    // read, or (text tables) do not read the same twice running.
    std::expected<std::vector<uid_t>, Error> owners(const Address& sender) const;

private:
    Tables tables_;
};

}  // namespace platform::udp
