#pragma once
#include <cstddef>
#include <span>
#include <string_view>

#include "korvane/osc/message.hpp"
#include "platform/udp.hpp"

// Answers to the composing program that leave from a socket of their own, so that no thread
// shares a socket with the OSC receive loop: render answers, picture colours, the application's
// answers and video news. Any thread; allocates the message and the socket.
namespace korvane::osc {

// The most one UDP datagram carries over IPv4: an answer longer than this is never sent at all.
inline constexpr std::size_t LARGEST_ANSWER = 65507;

// Sends one message (`address`, `args`) to `to` from a fresh UDP socket bound to 127.0.0.1 with
// a port the system picks, then closes it. Best effort: when the socket cannot be bound or the
// send fails, the answer is lost without a word.
void reply(const platform::udp::Address& to, std::string_view address, std::span<const Arg> args);

}  // namespace korvane::osc
