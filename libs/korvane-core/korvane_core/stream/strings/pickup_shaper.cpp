#include "korvane_core/stream/strings/pickup_shaper.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "korvane_base/reserve_touched.hpp"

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
    work_ = std::make_shared<Work>();
    work_->run.assign(longest, 0.0);
    work_->frame.assign(largest, 0.0);
    work_->spectrum.assign(largest / 2 + 1, {});
    dropped_ = std::make_unique<Dropped>();
    dropped_->sizes.reserve(sizes_.size());
    dropped_->work = work_;
}

std::unique_ptr<PickupShaper::Dropped> PickupShaper::drop_above(std::size_t longest) noexcept {
    if (!dropped_) return nullptr;
    // A run of at most `longest` samples is made in the run room's first `longest` places and
    // transforms at frame_for(longest) or less, and a transform of n writes the frame's first n
    // places and the spectrum's first n / 2 + 1 and reads the table of its own length only:
    // nothing past those is touched again. With no run to come at all nothing is.
    const std::size_t n = longest == 0 ? 0 : std::max(kSmallest, frame_for(longest));
    if (sizes_.back().fft->size() <= n && work_->run.size() <= longest) return nullptr;
    while (!sizes_.empty() && sizes_.back().fft->size() > n) {
        // Moved, not copied: the table's block changes hands, and the emptied entry popped
        // holds nothing to free.
        dropped_->sizes.push_back(std::move(sizes_.back()));
        sizes_.pop_back();
    }
    dropped_->dropped = true;
    dropped_->run_kept = longest;
    dropped_->frame_kept = n;
    dropped_->spectrum_kept = n == 0 ? 0 : n / 2 + 1;
    return std::move(dropped_);
}

PickupShaper::Dropped::~Dropped() {
    if (!dropped || !work) return;
    // The shaper, if it still lives, never writes these places again (see drop_above), and
    // `work` keeps the buffers themselves alive until this is done.
    const auto give_back = [](const auto& buffer, std::size_t kept) {
        if (buffer.size() > kept)
            korvane_base::give_back(buffer.data() + kept, (buffer.size() - kept) * sizeof(buffer[0]));
    };
    give_back(work->run, run_kept);
    give_back(work->frame, frame_kept);
    give_back(work->spectrum, spectrum_kept);
}

std::span<const std::byte> PickupShaper::run_bytes() const noexcept {
    return std::as_bytes(std::span(work_->run));
}

std::span<const std::byte> PickupShaper::frame_bytes() const noexcept {
    return std::as_bytes(std::span(work_->frame));
}

std::span<const std::byte> PickupShaper::spectrum_bytes() const noexcept {
    return std::as_bytes(std::span(work_->spectrum));
}

void PickupShaper::shape(std::span<double> samples) noexcept {
    const std::size_t c = samples.size();
    if (c == 0 || sizes_.empty()) return;  // no run is shaped once every table is given up
    const std::size_t n = frame_for(c);
    Size* size = nullptr;
    for (auto& s : sizes_)
        if (s.fft->size() == n) size = &s;
    if (!size) size = &sizes_.back();
    const std::size_t len = size->fft->size();
    const std::size_t shaped = std::min(c, len - kLead);

    auto& frame = work_->frame;
    auto& spectrum = work_->spectrum;
    std::fill_n(frame.begin(), len, 0.0);
    std::copy_n(samples.begin(), std::min(c, len - kLead), frame.begin() + kLead);
    size->fft->forward(frame.data(), spectrum.data());
    for (std::size_t b = 0; b < size->gains.size(); ++b) spectrum[b] *= size->gains[b];
    if (!size->fft->inverse(spectrum.data(), frame.data())) return;  // bins 0 and N/2 are real here
    for (std::size_t j = 0; j < c; ++j) {
        const double x = j < shaped ? frame[kLead + j] : samples[j];
        const double t = static_cast<double>(j) / fade_;
        samples[j] = t < 1.0 ? (0.5 - 0.5 * std::cos(std::numbers::pi * t)) * x : x;
    }
}

}  // namespace korvane_core::stream::strings
