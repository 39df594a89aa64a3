#include "korvane_core/stream/strings/pickup_shaper.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace korvane_core::stream::strings {

namespace {

constexpr std::size_t kSmallest = 8192;
constexpr std::size_t kLead = 2048;  // room before the run for the response's left half

}  // namespace

std::size_t PickupShaper::frame_for(std::size_t n) noexcept {
    return std::size_t{1} << std::bit_width(n + 4095);
}

PickupShaper::PickupShaper(const pluck::Setup& setup, double rate, std::size_t longest)
    : fade_(std::max(0.005 * rate, 1.0)) {
    const std::size_t largest = std::max(kSmallest, frame_for(longest));
    const double mix = setup.pickup_mix;
    for (std::size_t n = kSmallest; n <= largest; n *= 2) {
        Size& size = sizes_.emplace_back();
        size.fft = korvane_base::fft::RealFft<double>::plan_aligned(n);
        size.gains.resize(n / 2 + 1);
        for (std::size_t b = 0; b < size.gains.size(); ++b) {
            const double freq = static_cast<double>(b) * rate / static_cast<double>(n);
            const double g =
                setup.piezo ? 1.0 : 0.7071067811865476 * mix * setup.pickup_gain(freq) + (1.0 - mix);
            size.gains[b] = g / static_cast<double>(n);
        }
    }
    frame_.assign(largest, 0.0);
    spectrum_.assign(largest / 2 + 1, {});
}

void PickupShaper::shape(std::span<double> samples) noexcept {
    const std::size_t c = samples.size();
    if (c == 0) return;
    const std::size_t n = frame_for(c);
    Size* size = nullptr;
    for (auto& s : sizes_)
        if (s.fft->size() == n) size = &s;
    if (!size) size = &sizes_.back();
    const std::size_t len = size->fft->size();
    const std::size_t shaped = std::min(c, len - kLead);

    std::fill_n(frame_.begin(), len, 0.0);
    std::copy_n(samples.begin(), std::min(c, len - kLead), frame_.begin() + kLead);
    size->fft->forward(frame_.data(), spectrum_.data());
    for (std::size_t b = 0; b < size->gains.size(); ++b) spectrum_[b] *= size->gains[b];
    if (!size->fft->inverse(spectrum_.data(), frame_.data())) return;  // bins 0 and N/2 are real here
    for (std::size_t j = 0; j < c; ++j) {
        const double x = j < shaped ? frame_[kLead + j] : samples[j];
        const double t = static_cast<double>(j) / fade_;
        samples[j] = t < 1.0 ? (0.5 - 0.5 * std::cos(std::numbers::pi * t)) * x : x;
    }
}

}  // namespace korvane_core::stream::strings
