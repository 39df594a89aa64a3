#include "korvane/video/mf/nv12.hpp"

#include <immintrin.h>

#include <cstring>

#include "korvane_base/fatal.hpp"
#include "korvane_base/simd.hpp"

namespace korvane::video::mf {
namespace {

// BT.709 studio range in 16-bit fixed point; the constant adds the offset 16 and half a step.
inline std::uint8_t luma(std::uint32_t r, std::uint32_t g, std::uint32_t b) noexcept {
    return static_cast<std::uint8_t>((11966 * r + 40254 * g + 4064 * b + 1081344) >> 16);
}

void check(const draw::Picture& picture, std::span<std::uint8_t> out) {
    if (picture.width % 2 != 0 || picture.height % 2 != 0 ||
        out.size() != std::size_t{picture.width} * picture.height * 3 / 2 ||
        picture.pixels.size() != std::size_t{picture.width} * picture.height * 3)
        korvane_base::fatal("nv12: the frame and the buffer do not match");
}

void luma_portable(const std::uint8_t* rgb, std::uint8_t* y, std::size_t from, std::size_t count) noexcept {
    for (std::size_t i = from; i < count; ++i) y[i] = luma(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
}

// Sixteen pixels' 48 bytes taken apart into their reds, greens and blues with byte shuffles: each
// of the three loads holds part of every colour, and each shuffle puts its part in place.
struct Colours {
    __m128i r, g, b;
};
__attribute__((target("avx2"))) inline Colours split16(const std::uint8_t* rgb) noexcept {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 32));
    const __m128i r = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(a, _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
                     _mm_shuffle_epi8(m, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1))),
        _mm_shuffle_epi8(c, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13)));
    const __m128i g = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(a, _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
                     _mm_shuffle_epi8(m, _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1))),
        _mm_shuffle_epi8(c, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14)));
    const __m128i b = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(a, _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
                     _mm_shuffle_epi8(m, _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1))),
        _mm_shuffle_epi8(c, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15)));
    return {r, g, b};
}

// Byte 0 of each 32-bit lane, eight lanes, stored as eight bytes.
__attribute__((target("avx2"))) inline void store_low_bytes(__m256i lanes, std::uint8_t* out) noexcept {
    const __m256i pack = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                          0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i bytes = _mm256_shuffle_epi8(lanes, pack);
    const auto lo = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 0));
    const auto hi = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 4));
    const std::uint64_t eight = lo | (std::uint64_t{hi} << 32);  // little-endian: the first lane's byte first
    std::memcpy(out, &eight, 8);
}

// The luma of eight pixels from the low eight bytes of their colours, in the portable 32-bit sums.
__attribute__((target("avx2"))) inline __m256i luma8(__m128i r, __m128i g, __m128i b) noexcept {
    const __m256i sum = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvtepu8_epi32(r), _mm256_set1_epi32(11966)),
                         _mm256_mullo_epi32(_mm256_cvtepu8_epi32(g), _mm256_set1_epi32(40254))),
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvtepu8_epi32(b), _mm256_set1_epi32(4064)), _mm256_set1_epi32(1081344)));
    return _mm256_srli_epi32(sum, 16);
}

// Sixteen pixels at a time, the rest by the portable loop; every load stays inside the picture.
__attribute__((target("avx2"))) void luma_avx2(const std::uint8_t* rgb, std::uint8_t* y, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const Colours c = split16(rgb + i * 3);
        store_low_bytes(luma8(c.r, c.g, c.b), y + i);
        store_low_bytes(luma8(_mm_srli_si128(c.r, 8), _mm_srli_si128(c.g, 8), _mm_srli_si128(c.b, 8)), y + i + 8);
    }
    luma_portable(rgb, y, i, count);
}

// Cb and Cr of each 2 × 2 block from its sums; 2^25 is the offset 128 and 2^17 half a step.
// Blocks from .. to of one pair of rows.
void chroma_blocks(const std::uint8_t* top, const std::uint8_t* below, std::uint8_t* out, std::size_t from,
                   std::size_t to) noexcept {
    for (std::size_t i = from; i < to; ++i) {
        const std::size_t a = 6 * i, b = a + 3;
        const std::int32_t sr = top[a] + top[b] + below[a] + below[b];
        const std::int32_t sg = top[a + 1] + top[b + 1] + below[a + 1] + below[b + 1];
        const std::int32_t sb = top[a + 2] + top[b + 2] + below[a + 2] + below[b + 2];
        out[2 * i] = static_cast<std::uint8_t>((-6596 * sr - 22189 * sg + 28784 * sb + 33554432 + 131072) >> 18);
        out[2 * i + 1] = static_cast<std::uint8_t>((28784 * sr - 26145 * sg - 2639 * sb + 33554432 + 131072) >> 18);
    }
}

void chroma(const draw::Picture& picture, std::uint8_t* uv) noexcept {
    const std::size_t w = picture.width, row = w * 3;
    const std::uint8_t* px = picture.pixels.data();
    for (std::size_t k = 0; k < picture.height / 2; ++k) {
        const std::uint8_t* top = px + 2 * k * row;
        chroma_blocks(top, top + row, uv + k * w, 0, w / 2);
    }
}

// (kr·sr + kg·sg + kb·sb + offset) >> 18, in the portable loop's 32-bit integers.
__attribute__((target("avx2"))) inline __m256i weigh(__m256i sr, __m256i sg, __m256i sb, int kr, int kg, int kb) noexcept {
    const __m256i products = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(kr), sr),
                                              _mm256_mullo_epi32(_mm256_set1_epi32(kg), sg));
    const __m256i sum = _mm256_add_epi32(products, _mm256_add_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(kb), sb),
                                                                    _mm256_set1_epi32(33554432 + 131072)));
    return _mm256_srai_epi32(sum, 18);
}

// The sums of one colour over eight 2 × 2 blocks: each row's neighbours added in pairs, then the
// two rows, as 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i block_sums(__m128i top, __m128i below) noexcept {
    const __m128i ones = _mm_set1_epi8(1);
    return _mm256_cvtepi16_epi32(_mm_add_epi16(_mm_maddubs_epi16(top, ones), _mm_maddubs_epi16(below, ones)));
}

// Eight blocks (sixteen pixels of two rows) at a time, their colours taken apart as for the luma;
// the sums and the fixed-point sums are the portable loop's in 32-bit integers, so the bytes are
// the same. A row's last blocks go to the portable loop, so every load stays inside the row.
__attribute__((target("avx2"))) void chroma_avx2(const draw::Picture& picture, std::uint8_t* uv) noexcept {
    const std::size_t w = picture.width, row = w * 3, blocks = w / 2;
    const std::uint8_t* px = picture.pixels.data();
    // Bytes 0 and 1 of each lane (Cb, then Cr), the four lanes of each half side by side.
    const __m256i pack = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                          0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    for (std::size_t k = 0; k < picture.height / 2; ++k) {
        const std::uint8_t* top = px + 2 * k * row;
        const std::uint8_t* below = top + row;
        std::uint8_t* out = uv + k * w;
        std::size_t i = 0;
        for (; i + 8 <= blocks; i += 8) {
            const Colours t = split16(top + 6 * i);
            const Colours b = split16(below + 6 * i);
            const __m256i sr = block_sums(t.r, b.r), sg = block_sums(t.g, b.g), sb = block_sums(t.b, b.b);
            const __m256i cb = weigh(sr, sg, sb, -6596, -22189, 28784);
            const __m256i cr = weigh(sr, sg, sb, 28784, -26145, -2639);
            const __m256i bytes = _mm256_shuffle_epi8(_mm256_or_si256(cb, _mm256_slli_epi32(cr, 8)), pack);
            const auto lo = static_cast<std::uint64_t>(_mm256_extract_epi64(bytes, 0));
            const auto hi = static_cast<std::uint64_t>(_mm256_extract_epi64(bytes, 2));
            std::memcpy(out + 2 * i, &lo, 8);
            std::memcpy(out + 2 * i + 8, &hi, 8);
        }
        chroma_blocks(top, below, out, i, blocks);
    }
}

}  // namespace

void nv12_portable(const draw::Picture& picture, std::span<std::uint8_t> out) {
    check(picture, out);
    const std::size_t count = std::size_t{picture.width} * picture.height;
    luma_portable(picture.pixels.data(), out.data(), 0, count);
    chroma(picture, out.data() + count);
}

void nv12(const draw::Picture& picture, std::span<std::uint8_t> out) {
    check(picture, out);
    const std::size_t count = std::size_t{picture.width} * picture.height;
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
{
        luma_avx2(picture.pixels.data(), out.data(), count);
        chroma_avx2(picture, out.data() + count);
    } else {
        luma_portable(picture.pixels.data(), out.data(), 0, count);
        chroma(picture, out.data() + count);
    }
}

}  // namespace korvane::video::mf
