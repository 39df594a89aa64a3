#include "korvane_core/stream/strings/oscillators.hpp"

#include <algorithm>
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

}  // namespace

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
