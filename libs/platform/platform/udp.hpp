#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

// UDP datagrams on the loopback interface: the OSC server's socket, its answers and the video
// news. Sockets are made and closed by their owners off the audio path; `receive` blocks its
// thread until a datagram comes or another thread calls `wake`.
namespace platform::udp {

// An IPv4 or IPv6 address with a port.
class Address {
public:
    enum class Family : std::uint8_t { V4, V6 };

    // 127.0.0.1 with port 0.
    Address() noexcept = default;
    static Address v4(std::array<std::uint8_t, 4> bytes, std::uint16_t port) noexcept;
    static Address v6(std::array<std::uint8_t, 16> bytes, std::uint16_t port) noexcept;
    static Address loopback_v4(std::uint16_t port) noexcept;
    static Address loopback_v6(std::uint16_t port) noexcept;

    Family family() const noexcept { return family_; }
    std::uint16_t port() const noexcept { return port_; }
    // The four bytes of an IPv4 address, or the sixteen of an IPv6 one.
    std::span<const std::uint8_t> bytes() const noexcept;
    Address with_port(std::uint16_t port) const noexcept;

    // "127.0.0.1:9313" or "[::1]:9313".
    std::string text() const;

    friend bool operator==(const Address&, const Address&) noexcept = default;

private:
    Family family_ = Family::V4;
    std::array<std::uint8_t, 16> bytes_{127, 0, 0, 1};
    std::uint16_t port_ = 0;
};

// What failed, with the system's error number, so that callers can tell a port in use.
struct Error {
    int code = 0;
    // The system's description of the error.
    std::string text;

    bool in_use() const noexcept;
};

struct Datagram {
    // Bytes written into the caller's buffer (a longer datagram is cut to the buffer).
    std::size_t size = 0;
    Address from;
    // When the system took it in, on its wall clock: over the loopback interface, within the
    // sender's own send call, so before its socket could close. The epoch when the system did not
    // say.
    std::chrono::system_clock::time_point came{};
};

class Socket {
public:
    // A socket bound to `local` (port 0: the system picks one); close-on-exec. Its datagrams are
    // stamped with the time they came.
    static std::expected<Socket, Error> bind(const Address& local);

    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    // The address and port the socket is bound to.
    const Address& local() const noexcept { return local_; }
    std::uint16_t port() const noexcept { return local_.port(); }

    // Blocks until a datagram arrives and copies it into `buffer`. After `wake` it returns at
    // once with size 0; the caller looks at its own stop flag.
    std::expected<Datagram, Error> receive(std::span<std::uint8_t> buffer) const;

    // Sends one datagram; never blocks for long (UDP).
    std::expected<void, Error> send_to(std::span<const std::uint8_t> bytes, const Address& to) const;

    // A second socket on the same bound port (a duplicate descriptor, close-on-exec): another
    // thread can send from it while this one receives.
    std::expected<Socket, Error> duplicate() const;

    // Ends a `receive` blocked on this socket in another thread, and every later one.
    void wake() const noexcept;

private:
    Socket(int fd, Address local) noexcept : fd_(fd), local_(local) {}

    int fd_ = -1;
    Address local_;
};

}  // namespace platform::udp
