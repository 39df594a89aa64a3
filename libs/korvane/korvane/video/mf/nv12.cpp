#include "korvane/video/mf/nv12.hpp"

#include <immintrin.h>

#include "korvane_base/fatal.hpp"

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
        const std::uint32_t lo = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 0));
        const std::uint32_t hi = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 4));
        for (int k = 0; k < 4; ++k) {
            y[i + k] = static_cast<std::uint8_t>(lo >> (8 * k));
            y[i + 4 + k] = static_cast<std::uint8_t>(hi >> (8 * k));
        }
    }
    luma_portable(rgb, y, i, count);
}

// Cb and Cr of each 2 × 2 block from its sums; 2^25 is the offset 128 and 2^17 half a step.
void chroma(const draw::Picture& picture, std::uint8_t* uv) noexcept {
    const std::size_t w = picture.width, row = w * 3;
    const std::uint8_t* px = picture.pixels.data();
    for (std::size_t k = 0; k < picture.height / 2; ++k) {
        const std::uint8_t* top = px + 2 * k * row;
        const std::uint8_t* below = top + row;
        std::uint8_t* out = uv + k * w;
        for (std::size_t i = 0; i < w / 2; ++i) {
            const std::size_t a = 6 * i, b = a + 3;
            const std::int32_t sr = top[a] + top[b] + below[a] + below[b];
            const std::int32_t sg = top[a + 1] + top[b + 1] + below[a + 1] + below[b + 1];
            const std::int32_t sb = top[a + 2] + top[b + 2] + below[a + 2] + below[b + 2];
            out[2 * i] = static_cast<std::uint8_t>((-6596 * sr - 22189 * sg + 28784 * sb + 33554432 + 131072) >> 18);
            out[2 * i + 1] = static_cast<std::uint8_t>((28784 * sr - 26145 * sg - 2639 * sb + 33554432 + 131072) >> 18);
        }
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
        luma_avx2(picture.pixels.data(), out.data(), count);
    else
        luma_portable(picture.pixels.data(), out.data(), 0, count);
    chroma(picture, out.data() + count);
}

}  // namespace korvane::video::mf
