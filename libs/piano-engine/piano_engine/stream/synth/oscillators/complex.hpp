#pragma once
#include <bit>
#include <cstdint>

namespace piano_engine::stream::synth {

// A complex value in 64-bit floats whose products are spelt out term by term: the oscillators'
// vector and portable paths must round every product and sum the same way, which std::complex
// (with its special-value repair) does not promise.
struct Cx {
    double re = 0;
    double im = 0;

    friend constexpr Cx operator*(Cx a, Cx b) noexcept { return {a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im}; }
    constexpr Cx squared() const noexcept { return {re * re - im * im, re * im + re * im}; }
    constexpr double norm() const noexcept { return re * re + im * im; }

    // Equal bit for bit (a NaN equals the same NaN; 0 and -0 differ): the test for reusing a
    // cached power, where only the very same rotation may share one.
    constexpr bool same_bits(Cx o) const noexcept {
        return std::bit_cast<std::uint64_t>(re) == std::bit_cast<std::uint64_t>(o.re) &&
               std::bit_cast<std::uint64_t>(im) == std::bit_cast<std::uint64_t>(o.im);
    }
};

// A double with every bit set: the mark of a cache entry that holds nothing yet.
inline constexpr double UNSET = std::bit_cast<double>(~std::uint64_t{0});

}  // namespace piano_engine::stream::synth
