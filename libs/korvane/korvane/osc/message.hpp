#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace korvane::osc {

// One OSC argument as the system reads it. `Other` stands for every accepted type the system
// does not use (blobs, booleans, time tags, …): it keeps the argument's place, not its value.
struct Int {
    std::int32_t value = 0;
    friend bool operator==(const Int&, const Int&) = default;
};
struct Float {
    float value = 0.0f;
    // Bitwise, so that a NaN argument equals itself in comparisons of decoded messages.
    friend bool operator==(const Float& a, const Float& b) noexcept;
};
struct Str {
    std::string value;
    friend bool operator==(const Str&, const Str&) = default;
};
struct Other {
    friend bool operator==(const Other&, const Other&) = default;
};

using Arg = std::variant<Int, Float, Str, Other>;

// One decoded message with the time of the bundle that held it.
struct Message {
    // True when a bundle with a real time tag (neither 0 nor 1) held the message.
    bool timed = false;
    // OSC time tag: seconds since 1900 in the upper 32 bits, the fraction in the lower 32.
    std::uint64_t time = 0;
    // Never empty, always starting with "/", valid UTF-8.
    std::string address;
    std::vector<Arg> args;

    friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace korvane::osc
