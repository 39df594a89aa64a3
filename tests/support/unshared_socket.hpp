#pragma once
#include <expected>

#include "platform/udp.hpp"

// The socket a test's composing program sends OSC requests from: bound to every address (0.0.0.0)
// on a port the system picks, without SO_REUSEADDR, as a socket that sends without binding first
// is, so that no program of another user could share its port and Korvane works on files for it.
// Answers to it go to 127.0.0.1 and its port.
namespace korvane_test {

inline std::expected<platform::udp::Socket, platform::udp::Error> unshared_socket() {
    return platform::udp::Socket::bind(platform::udp::Address::v4({0, 0, 0, 0}, 0));
}

}  // namespace korvane_test
