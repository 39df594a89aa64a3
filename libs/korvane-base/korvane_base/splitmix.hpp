#pragma once
#include <cstdint>

namespace korvane_base {

// The published SplitMix64 generator. Every synthesised noise is drawn from one, seeded from the
// engine's seed, so equal knobs, rate and seed always give equal sound.
class SplitMix64 {
public:
    explicit constexpr SplitMix64(std::uint64_t seed) noexcept : state_(seed) {}

    constexpr std::uint64_t next() noexcept {
        state_ += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1): the top 53 bits of a draw times 2^-53.
    constexpr double uniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // Approximately normal (mean 0, variance 1): the sum of four uniforms, scaled and centred.
    // The four draws go into named values first: the operands of one sum may be evaluated in
    // any order, and every stream must be consumed in draw order.
    constexpr double gaussian() noexcept {
        const double u1 = uniform();
        const double u2 = uniform();
        const double u3 = uniform();
        const double u4 = uniform();
        return (((u1 + u2) + u3) + u4) * 1.732 - 3.464;
    }

    constexpr std::uint64_t state() const noexcept { return state_; }

private:
    std::uint64_t state_;
};

}  // namespace korvane_base
