#include "korvane_core/stream/strings/oscillators.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>

#include "korvane_base/reserve_touched.hpp"

namespace korvane_core::stream::strings {

namespace {

constexpr std::size_t kAlign = 32;

std::size_t whole_fours(std::size_t n) noexcept { return (n + 3) / 4 * 4; }

double* room_for(std::size_t places) {
    return static_cast<double*>(korvane_base::allocate_block(Oscillators::kFields * places * sizeof(double), kAlign,
                                                             korvane_base::Pages::Unwritten));
}

// For each choice of four places (a bit each, the lowest first), the 32-bit lanes that bring the
// chosen doubles to the front in their order.
constexpr std::array<std::array<int, 8>, 16> kFronts = [] {
    std::array<std::array<int, 8>, 16> fronts{};
    for (std::size_t m = 0; m < 16; ++m) {
        std::size_t to = 0;
        for (int lane = 0; lane < 4; ++lane) {
            if ((m >> lane & 1u) == 0) continue;
            fronts[m][2 * to] = 2 * lane;
            fronts[m][2 * to + 1] = 2 * lane + 1;
            ++to;
        }
    }
    return fronts;
}();

// A field's chosen doubles of the fours from `first` on, moved to `to` and after: each four's
// chosen ones brought to the front of a vector that is stored whole. What a store writes past the
// chosen ones is written over by the next four, or lies past the last kept place; it never reaches
// a place not yet read, as `to` never passes the four being read.
__attribute__((target("avx2"))) std::size_t move_field_avx2(double* x, std::size_t from, std::size_t first,
                                                            std::size_t fours_count, const std::uint8_t* fours,
                                                            std::size_t to) noexcept {
    for (std::size_t g = first; g < fours_count; ++g) {
        const unsigned m = fours[g];
        const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFronts[m].data()));
        const __m256 four = _mm256_loadu_ps(reinterpret_cast<const float*>(x + from + 4 * g));
        _mm256_storeu_ps(reinterpret_cast<float*>(x + to), _mm256_permutevar8x32_ps(four, lanes));
        to += static_cast<std::size_t>(std::popcount(m));
    }
    return to;
}

std::size_t move_field_portable(double* x, std::size_t from, std::size_t first, std::size_t fours_count,
                                const std::uint8_t* fours, std::size_t to) noexcept {
    for (std::size_t g = first; g < fours_count; ++g) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            if ((fours[g] >> lane & 1u) != 0) x[to++] = x[from + 4 * g + lane];
        }
    }
    return to;
}

}  // namespace

std::size_t Oscillators::move_kept(std::size_t from, std::size_t n, const std::uint8_t* fours, std::size_t kept,
                                   bool avx2) noexcept {
    const std::size_t count = (n + 3) / 4;
    // Whole fours kept where nothing was dropped before them stay where they are.
    std::size_t first = 0;
    if (kept == from) {
        while (first < count && fours[first] == 0xF && 4 * first + 4 <= n) ++first;
    }
    const std::size_t start = kept + 4 * first;
    std::size_t to = start;
    const auto move = avx2 ? move_field_avx2 : move_field_portable;
    for (std::size_t f = 0; f < kFields; ++f) to = move(field(static_cast<Field>(f)), from, first, count, fours, start);
    return to;
}

Oscillators::Oscillators(const Oscillators& other) { *this = other; }

Oscillators::Oscillators(Oscillators&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Oscillators& Oscillators::operator=(const Oscillators& other) {
    if (this == &other) return *this;
    size_ = 0;
    reserve(other.capacity_);
    // Every place, padding lanes too: a copy runs as the original would.
    for (std::size_t f = 0; f < kFields; ++f) {
        const double* from = other.field(static_cast<Field>(f));
        std::copy(from, from + whole_fours(other.size_), field(static_cast<Field>(f)));
    }
    size_ = other.size_;
    return *this;
}

Oscillators& Oscillators::operator=(Oscillators&& other) noexcept {
    if (this == &other) return *this;
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
}

Oscillators::~Oscillators() { release(); }

void Oscillators::release() noexcept {
    if (data_ != nullptr) korvane_base::free_block(data_, kFields * capacity_ * sizeof(double), kAlign);
    data_ = nullptr;
    capacity_ = 0;
    size_ = 0;
}

void Oscillators::reserve(std::size_t n) {
    const std::size_t places = whole_fours(n);
    if (places <= capacity_) return;
    // Each field moves to its place in the larger room, padding lanes with it.
    double* const room = room_for(places);
    for (std::size_t f = 0; f < kFields; ++f) {
        const double* from = field(static_cast<Field>(f));
        std::copy(from, from + whole_fours(size_), room + f * places);
    }
    const std::size_t size = size_;
    release();
    data_ = room;
    capacity_ = places;
    size_ = size;
}

void Oscillators::reserve_touched(std::size_t n) {
    reserve(n);
    korvane_base::touch_unused(data_, kFields * capacity_ * sizeof(double));
}

void Oscillators::push_back(const Osc& o) {
    if (size_ == capacity_) reserve(std::max<std::size_t>(2 * capacity_, 4));
    const std::size_t i = size_++;
    field(kFreq)[i] = o.freq;
    field(kDecay)[i] = o.decay;
    field(kRe)[i] = o.re;
    field(kIm)[i] = o.im;
    field(kAngleKey)[i] = o.angle_key;
    field(kSin)[i] = o.sin;
    field(kCos)[i] = o.cos;
    field(kGainKey)[i] = o.gain_key;
    field(kGainStep)[i] = o.gain_step;
    field(kC)[i] = 0.0;
    field(kS)[i] = 0.0;
}

void Oscillators::pad() noexcept {
    if (size_ == 0) return;
    for (std::size_t i = size_; i < whole_fours(size_); ++i) copy(size_ - 1, i);
}

Osc Oscillators::operator[](std::size_t i) const noexcept {
    Osc o;
    o.freq = field(kFreq)[i];
    o.decay = field(kDecay)[i];
    o.re = field(kRe)[i];
    o.im = field(kIm)[i];
    o.angle_key = field(kAngleKey)[i];
    o.sin = field(kSin)[i];
    o.cos = field(kCos)[i];
    o.gain_key = field(kGainKey)[i];
    o.gain_step = field(kGainStep)[i];
    return o;
}

double Oscillators::hypot_sum() const noexcept {
    double sum = 0.0;
    for (std::size_t i = 0; i < size_; ++i) sum += std::hypot(field(kRe)[i], field(kIm)[i]);
    return sum;
}

void Oscillators::scale(double g) noexcept {
    for (double& x : re()) x *= g;
    for (double& x : im()) x *= g;
}

}  // namespace korvane_core::stream::strings
