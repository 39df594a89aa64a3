#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "korvane/osc/message.hpp"

// The OSC 1.0 wire format as the system speaks it: decoding datagrams into messages and
// encoding answers. Pure functions on bytes, for any thread; no sockets, no clock.
namespace korvane::osc {

// Bundles nest at most this deep below the datagram's own bundle (depth 0).
inline constexpr int DEEPEST_BUNDLE = 7;

// Decodes one packet (a message or a bundle) that `depth` bundles enclose, appending its
// messages to `messages` in the order they stand, depth first. `timed` and `time` are those of
// the enclosing bundle. A malformed message is left out, a malformed bundle with everything in
// it; the rest is still decoded. Never reads outside `bytes`.
void element(std::span<const std::uint8_t> bytes, bool timed, std::uint64_t time, std::vector<Message>& messages,
             int depth);

// Decodes a whole datagram into `messages`, which is cleared first (its storage is reused, so a
// receive loop allocates only the texts and argument lists).
void decode(std::span<const std::uint8_t> datagram, std::vector<Message>& messages);

// The bytes of one message (never a bundle). `Other` arguments write neither tag nor data. The
// address is not checked.
std::vector<std::uint8_t> encode(std::string_view address, std::span<const Arg> args);

}  // namespace korvane::osc
