/*
 * Decides which string and fret play a note, and how strongly each partial is excited and picked
 * up there. Positions and widths are stored as shares of the open string; amplitude rescales them
 * to the fretted length on each call, for a fret such as choose returns. Both only read what the
 * constructor stored.
 */
#include "piano_engine/pluck/pluck_setup.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "korvane_base/fatal.hpp"

namespace piano_engine::pluck {
namespace {

// A point on the string as a share of the fretted length, kept off the ends and folded onto
// the nearer half: the comb it makes is symmetric.
double folded_point(double share) {
    const double q = std::clamp(share, 0.005, 0.995);
    return q > 0.5 ? 1.0 - q : q;
}

}  // namespace

PluckSetup::PluckSetup(std::vector<std::uint8_t> open_notes, std::vector<double> stiffness,
                       std::optional<std::string> voicing, double pluck_point, double pluck_width,
                       std::optional<Pickup> pickup)
    : open_notes_(std::move(open_notes)),
      stiffness_(std::move(stiffness)),
      voicing_(std::move(voicing)),
      pluck_point_(pluck_point),
      pluck_width_(pluck_width),
      pickup_(pickup) {
    if (open_notes_.empty()) korvane_base::fatal("a plucked set-up needs at least one string");
}

std::pair<std::size_t, std::uint8_t> PluckSetup::choose(std::uint8_t note, std::span<const bool> busy) const noexcept {
    // With open strings 40, 45, 50, 55, 59 and 64, note 64 takes the last at fret 0; if that one
    // is busy, note 59's string at fret 5 wins.
    const auto best = [&](bool pass_over_busy) -> std::optional<std::pair<std::size_t, std::uint8_t>> {
        std::optional<std::pair<std::size_t, std::uint8_t>> out;
        for (std::size_t i = 0; i < open_notes_.size(); ++i) {
            if (open_notes_[i] > note || note - open_notes_[i] > HIGHEST_FRET) continue;
            if (pass_over_busy && i < busy.size() && busy[i]) continue;
            const auto fret = static_cast<std::uint8_t>(note - open_notes_[i]);
            // The strict comparison keeps the earlier string on a tie.
            if (!out || fret < out->second) out = std::pair{i, fret};
        }
        return out;
    };
    if (const auto free = best(true)) return *free;
    if (const auto any = best(false)) return *any;
    if (note < open_notes_.front()) return {0, 0};
    return {open_notes_.size() - 1, HIGHEST_FRET};
}

double PluckSetup::amplitude(unsigned n, double freq, std::uint8_t fret) const noexcept {
    using std::numbers::pi;
    // Fret 12 gives 2, so a pluck at 0.13 of the open length lies at 0.26 of the fretted one.
    const double s = std::exp2(fret / 12.0);  // fretting shortens the string by this factor
    const double q = folded_point(pluck_point_ * s);
    // The floor keeps a partial with a node at the pluck point from vanishing entirely.
    const double a = std::max(std::fabs(std::sin(pi * n * q)), 0.0001) / n;
    const double w = pluck_width_ * s;
    const double plain = a * std::exp(-(pi * n * w) * (pi * n * w) / 2);
    if (!pickup_ || !(pickup_->mix > 0)) return plain;

    const Pickup& p = *pickup_;
    const double comb = std::fabs(std::sin(pi * n * folded_point(p.point * s)));
    // Tone 1 leaves the corner at the resonance; tone 0 divides it by sqrt(100) = 10.
    const double corner = p.resonance / std::sqrt(1 + 99 * (1 - p.tone) * (1 - p.tone));
    // At tone 0 this is 0.5, which reduces the response to comb / (1 + x * x), with no hump.
    const double peak = (p.peak - 0.5) * p.tone * p.tone + 0.5;
    const double x = freq / corner;
    const double response = comb / std::sqrt((x / peak) * (x / peak) + (1 - x * x) * (1 - x * x));
    const double aperture = std::exp(-std::pow(pi * n * p.width * s, 2) / 2);
    return plain * (aperture * response * p.mix + (1 - p.mix));
}

}  // namespace piano_engine::pluck
