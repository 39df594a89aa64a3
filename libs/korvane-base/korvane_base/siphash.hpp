#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvane_base {

// SipHash with C compression rounds per word and D finalisation rounds over a byte stream.
// Writing the stream in several calls gives the same result as writing it at once.
template <int C, int D>
class SipHasher {
public:
    explicit constexpr SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    constexpr void write(std::span<const std::uint8_t> bytes) noexcept {
        for (std::uint8_t b : bytes) {
            tail_ |= static_cast<std::uint64_t>(b) << (8 * ntail_);
            if (++ntail_ == 8) {
                compress(tail_);
                tail_ = 0;
                ntail_ = 0;
            }
        }
        length_ += bytes.size();
    }
    void write(std::string_view text) noexcept {
        write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    constexpr void write_u8(std::uint8_t b) noexcept { write(std::span<const std::uint8_t>(&b, 1)); }
    constexpr void write_u64_le(std::uint64_t v) noexcept {
        std::uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
        write(bytes);
    }

    constexpr std::uint64_t finish() const noexcept {
        const std::uint64_t b = ((length_ & 0xff) << 56) | tail_;
        State s{v0_, v1_, v2_, v3_ ^ b};
        for (int i = 0; i < C; ++i) s.round();
        s.v0 ^= b;
        s.v2 ^= 0xff;
        for (int i = 0; i < D; ++i) s.round();
        return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    }

private:
    struct State {
        std::uint64_t v0, v1, v2, v3;
        constexpr void round() noexcept {
            v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
            v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
            v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
            v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
        }
    };

    constexpr void compress(std::uint64_t m) noexcept {
        State s{v0_, v1_, v2_, v3_ ^ m};
        for (int i = 0; i < C; ++i) s.round();
        v0_ = s.v0 ^ m;
        v1_ = s.v1;
        v2_ = s.v2;
        v3_ = s.v3;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // bytes not yet forming a whole word, little-endian
    std::size_t ntail_ = 0;
    std::uint64_t length_ = 0;
};

// The variant cache file names use: cheap, and keyed so that names do not collide by accident.
using SipHasher13 = SipHasher<1, 3>;

}  // namespace korvane_base
