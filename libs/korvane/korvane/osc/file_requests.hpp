#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/osc/requests.hpp"
#include "platform/udp.hpp"
#include "platform/udp_sender.hpp"

// Requests that read or write files: renders, band renders, videos, picture colours and presets
// from files. Any program of any user on this machine may send to the OSC port, so such a request
// is carried out only for a program of this program's own user (or root): only when every socket
// bound to the port it came from is theirs, since any of them could have sent it, and one of them
// holds the port against everyone else's, since a socket that shared the port may have sent and
// closed before the lookup; and a name it sends is a name, never one of this program's own
// descriptors. The server's sender thread checks the sender as soon as it can after the datagram
// is in, while the sender's socket is still open; the names are checked where they are used (the
// render's job, the window's thread, a picture's thread). Allocates only the texts.
namespace korvane::osc {

// Who sent a datagram, as far as work on files goes.
struct SenderCheck {
    enum class Kind : std::uint8_t {
        own,      // every socket on the sender's port is of this program's user, or of root, and
                  // no program of another user could have shared the port with them
        other,    // a socket there is of another user
        shared,   // every socket there is the user's or root's, but one of another user could
                  // have been bound beside them, sent and closed
        replaced,  // a socket on the sender's port was destroyed after the datagram came, so the
                   // one there now may not be the one that sent it
        gone,     // no socket there: closed before it could be looked up, nobody is there to answer
        unknown,  // the socket tables could not be read, or not in time
    };
    Kind kind = Kind::unknown;
    std::string error;  // unknown: the system's text of why
};

// The sender of a datagram from `from`, read from the tables `senders` reads. Blocks on requests
// to the kernel; the sender thread's.
//
// Own only when the port is the user's alone: a socket of the user's (or root's) bound to every
// address of each family the datagram's sender could have used, without SO_REUSEADDR, was there
// all along. The system refuses any other bind of that port beside such a socket, whoever asks,
// so no socket of another user can have sent from the port and closed since. A socket bound to
// one address (127.0.0.1) leaves every other address of the port to anyone, and one with
// SO_REUSEADDR leaves even its own address to anyone who sets it too; neither proves who sent.
SenderCheck check_sender(const platform::udp::Senders& senders, const platform::udp::Address& from);

// What the status line may say of a sender.
Sender sender_of(const SenderCheck& sender) noexcept;

// Why a request for `what` ("a render") is refused to a sender that is neither this program's
// user nor gone, as a clause: "only programs of the user who runs Korvane may ask for a render",
// and for a port others could share, what the composing program is to do about it.
std::string not_for_sender(const SenderCheck& sender, std::string_view what, std::string_view program);

// When `path` names one of this process's own descriptors (/proc/self/fd/N, /dev/fd/N,
// /dev/stdin, /dev/stdout, /dev/stderr, or a link that leads to one), the clause that refuses it:
// "{path} leads to one of Korvane's own descriptors, not to a file". Reads links, opens nothing.
std::optional<std::string> own_descriptor_refusal(const std::filesystem::path& path, std::string_view program);

// A clause as a sentence, for the answers that are sentences: its first letter in upper case and
// a full stop at its end.
std::string sentence(std::string clause);

}  // namespace korvane::osc
