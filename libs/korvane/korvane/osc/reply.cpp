#include "korvane/osc/reply.hpp"

#include "korvane/osc/wire.hpp"

namespace korvane::osc {

void reply(const platform::udp::Address& to, std::string_view address, std::span<const Arg> args) {
    const auto socket = platform::udp::Socket::bind(platform::udp::Address::loopback_v4(0));
    if (!socket) return;
    (void)socket->send_to(encode(address, args), to);
}

}  // namespace korvane::osc
