#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "korvane/osc/message.hpp"
#include "platform/udp.hpp"

// Answers to the composing program that leave from a socket of their own, so that no thread
// shares a socket with the OSC receive loop: render answers, picture colours, the application's
// answers and video news. Any thread; allocates the message and the socket.
namespace korvane::osc {

// The most one UDP datagram carries over IPv4: an answer longer than this is never sent at all.
inline constexpr std::size_t LARGEST_ANSWER = 65507;

// The bytes of one answer, always one datagram: the message whole when it fits, which every
// answer's own sentences do (they quote outside text in a bounded length). Else, as only an
// echo of what a request carried can make it, its longest texts are cut as quotes are
// (korvane_base::quoted_text), longest first until it fits; an echo of more arguments than fit
// even then (a ping's) keeps those that do. Allocates.
std::vector<std::uint8_t> answer_bytes(std::string_view address, std::span<const Arg> args);

// Sends one message (`address`, `args`, fitted by answer_bytes) to `to` from a fresh UDP socket
// bound to 127.0.0.1 with a port the system picks, then closes it. Best effort: when the socket
// cannot be bound or the send fails, the answer is lost without a word.
void reply(const platform::udp::Address& to, std::string_view address, std::span<const Arg> args);

}  // namespace korvane::osc
