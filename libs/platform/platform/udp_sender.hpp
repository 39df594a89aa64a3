#pragma once
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>

#include "platform/udp.hpp"

// Which user sent a datagram on this machine. UDP carries no credentials, but the socket a
// datagram left from is in the kernel's socket tables, with the user who made it, for as long as
// it stays open: it is found there by the address and port the datagram came from. A server
// that lets only its own user ask for some of its work looks the sender up as soon as the
// datagram is in, while the sender is still waiting for its answer. Blocking system calls (a
// request to the kernel, or a read of its text tables); any thread but an audio one; allocates.
namespace platform::udp {

// Where the owners of sockets are read.
enum class Tables : std::uint8_t {
    // The kernel's socket-diagnostics query for UDP (NETLINK_SOCK_DIAG): one exact lookup by the
    // addresses in the kernel's own socket table, at the same cost however many sockets the
    // machine has open, and no text to parse. Kernels built without its UDP module do not answer.
    diagnostics,
    // /proc/net/udp and /proc/net/udp6, the same tables as text: every open UDP socket of the
    // machine a line, walked in full for each lookup.
    text,
};

// The owners of the sockets that send to one bound socket of this program.
class Senders {
public:
    // For datagrams received on `local`: the diagnostics query when the kernel answers it for
    // `local` itself (so a socket it does not find is one that is gone, not a query it cannot
    // answer), else the text tables.
    static Senders of(const Address& local);

    Senders(const Address& local, Tables tables) noexcept : local_(local), tables_(tables) {}

    Tables tables() const noexcept { return tables_; }

    // The user id that owns the open UDP socket at `sender` which can send to `local` (bound
    // there, or to every address at that port; connected to `local` or to nothing). Nothing when
    // no such socket is open any more. An error when the tables cannot be read, or when `sender`
    // is of another address family than `local`.
    std::expected<std::optional<uid_t>, Error> owner(const Address& sender) const;

private:
    Address local_;
    Tables tables_;
};

}  // namespace platform::udp
