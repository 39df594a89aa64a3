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

// Eight pixels at a time: each lane gathers the four bytes starting at its pixel (R, G, B and
// the next pixel's R) and takes the three it needs apart. The last eight pixels are left to the
// portable loop so that no gather reads past the picture.
__attribute__((target("avx2"))) void luma_avx2(const std::uint8_t* rgb, std::uint8_t* y, std::size_t count) noexcept {
    const __m256i offsets = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i kr = _mm256_set1_epi32(11966), kg = _mm256_set1_epi32(40254), kb = _mm256_set1_epi32(4064);
    const __m256i bias = _mm256_set1_epi32(1081344);
    const __m256i pack = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                          0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 8) {
        const __m256i w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(rgb + i * 3), offsets, 1);
        const __m256i r = _mm256_and_si256(w, byte);
        const __m256i g = _mm256_and_si256(_mm256_srli_epi32(w, 8), byte);
        const __m256i b = _mm256_and_si256(_mm256_srli_epi32(w, 16), byte);
        __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(r, kr), _mm256_mullo_epi32(g, kg));
        sum = _mm256_add_epi32(sum, _mm256_add_epi32(_mm256_mullo_epi32(b, kb), bias));
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_srli_epi32(sum, 16), pack);
        const auto lo = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 0));
        const auto hi = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 4));
        const std::uint64_t eight = lo | (std::uint64_t{hi} << 32);  // little-endian: pixel i's byte first
        std::memcpy(y + i, &eight, 8);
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

// The sum of one colour (its byte at `shift`) over a block's four pixels, eight blocks a lane each.
__attribute__((target("avx2"))) inline __m256i colour_sum(__m256i ta, __m256i tb, __m256i ba, __m256i bb, int shift) noexcept {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i a = _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(ta, shift), byte),
                                       _mm256_and_si256(_mm256_srli_epi32(tb, shift), byte));
    const __m256i b = _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(ba, shift), byte),
                                       _mm256_and_si256(_mm256_srli_epi32(bb, shift), byte));
    return _mm256_add_epi32(a, b);
}

// (kr·sr + kg·sg + kb·sb + offset) >> 18, in the portable loop's 32-bit integers.
__attribute__((target("avx2"))) inline __m256i weigh(__m256i sr, __m256i sg, __m256i sb, int kr, int kg, int kb) noexcept {
    const __m256i products = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(kr), sr),
                                              _mm256_mullo_epi32(_mm256_set1_epi32(kg), sg));
    const __m256i sum = _mm256_add_epi32(products, _mm256_add_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(kb), sb),
                                                                    _mm256_set1_epi32(33554432 + 131072)));
    return _mm256_srai_epi32(sum, 18);
}

// Eight blocks at a time, gathering as the luma does: each lane takes the four bytes at its
// block's left and right pixels in both rows and keeps the three colours of each. The sums and
// the fixed-point sums are the portable loop's in 32-bit integers, so the bytes are the same. A
// row's last blocks are left to the portable loop so that no gather reads past the row.
__attribute__((target("avx2"))) void chroma_avx2(const draw::Picture& picture, std::uint8_t* uv) noexcept {
    const std::size_t w = picture.width, row = w * 3, blocks = w / 2;
    const std::uint8_t* px = picture.pixels.data();
    const __m256i left = _mm256_setr_epi32(0, 6, 12, 18, 24, 30, 36, 42);
    // Bytes 0 and 1 of each lane (Cb, then Cr), the four lanes of each half side by side.
    const __m256i pack = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                          0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    for (std::size_t k = 0; k < picture.height / 2; ++k) {
        const std::uint8_t* top = px + 2 * k * row;
        const std::uint8_t* below = top + row;
        std::uint8_t* out = uv + k * w;
        std::size_t i = 0;
        for (; i + 9 <= blocks; i += 8) {
            const int* t = reinterpret_cast<const int*>(top + 6 * i);
            const int* b = reinterpret_cast<const int*>(below + 6 * i);
            const __m256i ta = _mm256_i32gather_epi32(t, left, 1);
            const __m256i tb = _mm256_i32gather_epi32(reinterpret_cast<const int*>(top + 6 * i + 3), left, 1);
            const __m256i ba = _mm256_i32gather_epi32(b, left, 1);
            const __m256i bb = _mm256_i32gather_epi32(reinterpret_cast<const int*>(below + 6 * i + 3), left, 1);
            const __m256i sr = colour_sum(ta, tb, ba, bb, 0);
            const __m256i sg = colour_sum(ta, tb, ba, bb, 8);
            const __m256i sb = colour_sum(ta, tb, ba, bb, 16);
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
