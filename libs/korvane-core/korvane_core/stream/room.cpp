#include "korvane_core/stream/room.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "korvane_base/fatal.hpp"
#include "korvane_base/number_text.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_core/silence.hpp"
#include "korvane_core/reverb/irs.hpp"

namespace korvane_core::stream::room {
namespace {

// About -110 dB: output below this for the quiet window counts as the tail having died away.
constexpr float quiet_level = 3.16e-6f;

bool all_quiet(std::span<const float> x) noexcept {
    return std::all_of(x.begin(), x.end(), [](float v) { return std::fabs(v) < quiet_level; });
}

}  // namespace

Room::Room(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed) {
    const auto responses = reverb::irs(spec, rate, seed);
    const auto& irs = responses->responses();
    // Different phases put the heavy steps of the late parts at different moments of a late block.
    // The two ears of one source share its spectra, and so one phase.
    if (responses->form() == reverb::Irs::Form::parallel) {
        stage_.convolvers.push_back(conv::Convolver::with_late(irs[0], 0));
        stage_.convolvers.push_back(conv::Convolver::with_late(irs[1], 2));
    } else {
        stage_.pairs.emplace_back(irs[0], irs[1], 0);
        stage_.pairs.emplace_back(irs[2], irs[3], 2);
    }
    quiet_need_ = korvane_base::saturating_cast<std::size_t>(std::floor(0.2 * rate));
    silent_need_ = quiet_need_;
    for (const auto& r : irs) silent_need_ = std::max(silent_need_, guard(r, quiet_need_));
    dry_ = 1.0f;
    wet_ = static_cast<float>(0.8 * spec.amount);
}

void Room::run(std::span<float> left, std::span<float> right, bool pieces) noexcept {
    if (!pieces && left.size() < kBlock) korvane_base::fatal("room block shorter than 1024 frames");
    const std::size_t n = pieces ? std::min(left.size(), kBlock) : kBlock;
    if (right.size() < n) korvane_base::fatal("room right channel shorter than the left");
    const std::span<float> l = left.first(n), r = right.first(n);
    const bool silent = !has_sound(l) && !has_sound(r);

    const std::span<float> wl(wet_left_), wr(wet_right_), cl(cross_left_), cr(cross_right_);
    if (!stage_.cross()) {
        auto& cv = stage_.convolvers;
        if (pieces) {
            cv[0].process_chunk(l, wl.first(n));
            cv[1].process_chunk(r, wr.first(n));
        } else {
            cv[0].process(l, wl);
            cv[1].process(r, wr);
        }
    } else {
        auto& pairs = stage_.pairs;
        if (pieces) {
            pairs[0].process_chunk(l, wl.first(n), wr.first(n));
            pairs[1].process_chunk(r, cl.first(n), cr.first(n));
        } else {
            pairs[0].process(l, wl, wr);
            pairs[1].process(r, cl, cr);
        }
        for (std::size_t i = 0; i < n; ++i) {
            wet_left_[i] += cross_left_[i];
            wet_right_[i] += cross_right_[i];
        }
    }

    for (std::size_t i = 0; i < n; ++i) {
        l[i] = wet_left_[i] * wet_ + l[i] * dry_;
        r[i] = wet_right_[i] * wet_ + r[i] * dry_;
    }

    if (!silent) {
        asleep_ = false;
        silent_in_ = 0;
        quiet_out_ = 0;
    } else {
        silent_in_ = korvane_base::add_saturating(silent_in_, n);
        quiet_out_ = all_quiet(l) && all_quiet(r) ? korvane_base::add_saturating(quiet_out_, n) : 0;
        if (asleep_) return;
    }

    // The input has been silent for longer than any late echo needs and the output has stayed
    // below hearing for the quiet window: forget the rest of the tail, so that silence costs
    // nothing and the next sound starts in a clean room.
    if (silent_in_ >= silent_need_ && quiet_out_ >= quiet_need_) {
        if (busy()) {
            for (auto& c : stage_.convolvers) c.rest();
            for (auto& p : stage_.pairs) p.rest();
            quiet_out_ = 0;
        }
        asleep_ = true;
    }
}

bool Room::busy() const noexcept {
    return std::any_of(stage_.convolvers.begin(), stage_.convolvers.end(),
                       [](const conv::Convolver& c) { return c.busy(); }) ||
           std::any_of(stage_.pairs.begin(), stage_.pairs.end(), [](const conv::Pair& p) { return p.busy(); });
}

std::string description(const std::optional<dsp::ReverbSpec>& spec, double rate, std::uint64_t seed) {
    if (!spec) return "off";
    return fmt::format("{} at {} seed {}", spec->text(), korvane_base::number_text(rate), seed);
}

Built build(std::span<const double> values, double rate, std::uint64_t seed) {
    const auto spec = dsp::ReverbSpec::from_params(values);
    if (!spec) return {nullptr, "off"};
    return {std::make_unique<Room>(*spec, rate, seed), description(spec, rate, seed)};
}

std::size_t guard(std::span<const float> response, std::size_t window) {
    // Measured in the convolver's partitions.
    constexpr std::size_t block = conv::Convolver::kBlock;
    const std::size_t blocks = (response.size() + block - 1) / block;
    std::vector<float> peak(blocks, 0.0f);
    for (std::size_t i = 0; i < response.size(); ++i)
        peak[i / block] = korvane_base::nan_max(peak[i / block], std::fabs(response[i]));

    const std::size_t l = window == 0 ? 1 : (window + block - 1) / block;
    std::size_t e = blocks;
    float f = 0.0f;
    // Walk back from the end while the blocks before h stay loud: a block whose l predecessors
    // all lie 20 dB under everything after them is an echo after a quiet gap, and the guard must
    // reach past it.
    while (e >= 1) {
        const std::size_t h = e - 1;
        if (h < l) break;
        f = std::max(f, peak[h]);
        const float before = *std::max_element(peak.begin() + static_cast<std::ptrdiff_t>(h - l),
                                               peak.begin() + static_cast<std::ptrdiff_t>(h));
        if (10.0f * before < f) break;
        e = h;
    }
    return e * block;
}

}  // namespace korvane_core::stream::room
