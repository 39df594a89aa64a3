/*
 * Makes the impulse responses of the body the strings sound through and prepares them for
 * convolution. responses asks guitar_modes first: a nylon or steel voicing gives one response for
 * both channels, while an empty list leads to piano_channel, run once per channel. That function
 * adds a soundboard part to a body part; with `stereo_spread` above 0 both channels start from the
 * same seeds and spread_mode moves the right one away, otherwise each channel has seeds of its
 * own. The responses then pass through body_heads and body_convolvers, in that order.
 */
#include "piano_engine/stream/body.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <numbers>
#include <string_view>
#include <system_error>

#include "korvane_base/numeric.hpp"
#include "korvane_base/splitmix.hpp"
#include "piano_engine/dsp/ir_cache.hpp"
#include "piano_engine/dsp/modal.hpp"
#include "piano_engine/params/table.hpp"
#include "piano_engine/stream/shared_heads.hpp"
#include "piano_engine/stream/stereo_width.hpp"

namespace piano_engine::stream::body {
namespace {

using korvane_base::SplitMix64;
using model::Partial;

constexpr double PI = std::numbers::pi;
constexpr double LN_1000 = 6.9078;
// Seeds of the piano body (0xB0D1) and soundboard responses, one apart per channel.
constexpr std::uint64_t BODY_SEED = 45265;
constexpr std::uint64_t BOARD_SEED = 23306;

struct GuitarMode {
    double frequency, quality, level_db;
};
constexpr std::array<GuitarMode, 5> NYLON{{{101.7, 17.4, -17.0}, {197.5, 19.7, -11.2}, {248.3, 33.1, -18.7},
                                            {319.2, 38.3, -36.8}, {408.3, 49.0, -24.9}}};
constexpr std::array<GuitarMode, 4> STEEL{{{105.5, 18.0, -14.8}, {193.4, 26.4, -7.7}, {358.2, 69.9, -20.3}, {404.3, 60.0, -19.5}}};

double knob(std::span<const double> knobs, std::string_view name) noexcept { return params::knobs().get(knobs, name); }

std::size_t samples(double seconds, double rate) noexcept { return korvane_base::saturating_cast<std::size_t>(seconds * rate); }

// Moves a mode of the right channel apart from the left: high modes (290 Hz up) fully by the
// spread w, low ones (110 Hz down) by a third of it, in phase and level.
void spread_mode(Partial& m, double w, SplitMix64& rng) noexcept {
    const double spread = stereo_width(m.frequency, w);
    // Both numbers are drawn even where the spread is small, so each mode takes the same two
    // places in the sequence.
    const double u = rng.uniform();
    const double g = rng.gaussian();
    m.phase += (2.0 * u - 1.0) * spread * PI;
    // A spread of 0.5 with g = 1 adds 1.5 dB, a factor of about 1.19.
    m.amplitude *= std::pow(10.0, spread * 3.0 * g / 20.0);
}

std::vector<float> to_float(const std::vector<double>& r) {
    return std::vector<float>(r.begin(), r.end());
}

// May run for both channels at the same time, so it only reads its arguments and keeps its
// generators local.
std::vector<double> piano_channel(std::span<const double> knobs, double rate, std::uint64_t seed, std::size_t count,
                                  std::size_t c, const model::Model& model) {
    const double size = std::min(knob(knobs, "size"), 1.0);
    const double ring = knob(knobs, "body_ring");
    const double order = knob(knobs, "tone_match");
    const double spread = knob(knobs, "stereo_spread");
    std::vector<double> r;
    if (spread > 0 && c == 1) {
        // This is the seed channel 0 passes to body_ir below, where c adds nothing.
        std::vector<Partial> modes = dsp::body_modes(count, size, ring, order, BODY_SEED ^ seed);
        SplitMix64 rng(seed ^ 0x9E3779B92E94CCC5ULL);
        for (Partial& m : modes) spread_mode(m, spread, rng);
        // A ring of 0.5 gives 1 s; a ring of 0.2 still gets the minimum of 0.6 s.
        r = dsp::modal_ir(modes, samples(std::max(2.0 * ring, 0.6), rate), rate);
        dsp::unit_energy(r);
    } else {
        r = dsp::body_ir(rate, count, size, ring, order, (c + BODY_SEED) ^ seed);
    }
    const double body = knob(knobs, "body");
    // Scaled before the soundboard is added, so `body` does not change the soundboard's level.
    for (double& v : r) v = v * body * 0.8;

    const double board = knob(knobs, "soundboard");
    if (board > 0 && !model.soundboard.empty()) {
        // With spread on, c stays out of the seed and both channels get the same detuning and
        // phases. The spread has its own generator, since drawing from this one would push the
        // right channel's later modes out of step with the left's.
        SplitMix64 rng(seed ^ (spread > 0 ? BOARD_SEED : c + BOARD_SEED) ^ 0x9E3779B97F4A7C15ULL);
        SplitMix64 spread_rng(seed ^ 0x9E3779B92E947C17ULL);
        std::vector<Partial> modes;
        modes.reserve(model.soundboard.size());
        for (const model::SoundboardMode& s : model.soundboard) {
            const double u1 = rng.uniform();
            const double u2 = rng.uniform();
            // The detuning is at most 0.2 percent either way: 200 Hz lands between 199.6 and
            // 200.4. A decay rate of LN_1000 / ring means a fall by a factor of 1000, or 60 dB,
            // over the ring time.
            Partial m{s.frequency * (1.0 + 0.004 * (u1 - 0.5)), s.amplitude, LN_1000 / s.ring, 0.0, 2.0 * PI * u2};
            if (c == 1 && spread > 0) spread_mode(m, spread, spread_rng);
            modes.push_back(m);
        }
        std::vector<double> p = dsp::modal_ir_cached(modes, samples(1.2, rate), rate);
        // Unit energy comes first, so `soundboard` sets the level however large the model's
        // amplitudes are.
        dsp::unit_energy(p);
        // The 1.2 s soundboard can outlast a 0.6 s body, so zeros extend the body and neither tail
        // is cut.
        if (p.size() > r.size()) r.resize(p.size(), 0.0);
        for (std::size_t i = 0; i < p.size(); ++i) r[i] += board * p[i] * 0.55;
    }
    return r;
}

}  // namespace

std::vector<Partial> guitar_modes(std::span<const double> knobs, const std::optional<pluck::PluckSetup>& pluck) {
    std::vector<Partial> out;
    // An empty list is what tells responses to build the piano's body.
    if (!pluck || !pluck->voicing()) return out;
    const std::string_view name = *pluck->voicing();
    std::span<const GuitarMode> table;
    if (name == "nylon") table = NYLON;
    else if (name == "steel") table = STEEL;
    else return out;
    const double air = knob(knobs, "air_mode");
    const double q = knob(knobs, "filter_q");
    for (std::size_t i = 0; i < table.size(); ++i) {
        const GuitarMode& g = table[i];
        // The first mode is the air resonance, which `air_mode` raises or lowers.
        const double amplitude = std::pow(10.0, (g.level_db + (i == 0 ? air : 0.0)) / 20.0);
        // A resonance of quality Q decays at PI * f / Q per second: 101.7 Hz at 17.4 gives about
        // 18.4. `filter_q` multiplies the quality, so raising it makes the modes ring longer.
        out.push_back({g.frequency, amplitude, PI * g.frequency / (g.quality * q), 0.0, -PI / 2.0});
    }
    return out;
}

std::array<std::vector<float>, 2> responses(std::span<const double> knobs, double rate, std::uint64_t seed,
                                            render::QualityLevel quality, const model::Model& model) {
    const std::vector<Partial> guitar = guitar_modes(knobs, model.pluck);
    if (!guitar.empty()) {
        // The guitar's response depends on neither the seed nor the quality level.
        std::vector<double> r = dsp::modal_ir_cached(guitar, samples(1.0, rate), rate);
        dsp::unit_energy(r);
        const double body = knob(knobs, "body");
        for (double& v : r) v = v * body * 0.8;
        std::vector<float> one = to_float(r);
        return {one, one};
    }
    const std::size_t count = quality == render::QualityLevel::Final ? FINAL_MODES : PLAIN_MODES;
    // The two channels share nothing but what they read: the second is made on a thread of its
    // own while this one makes the first (here too, after it, when no thread can be had).
    const auto channel = [&](std::size_t c) { return to_float(piano_channel(knobs, rate, seed, count, c, model)); };
    // The thread reads this call's locals by reference. If the left channel throws, the destructor
    // of a future from std::async waits for the thread, so those locals outlive it; a detached
    // thread would lose that.
    std::future<std::vector<float>> right;
    try {
        right = std::async(std::launch::async, channel, 1);
    } catch (const std::system_error&) {
    }
    std::vector<float> left = channel(0);
    // get waits for the thread and rethrows what it threw; an invalid future means no thread was
    // started.
    return {std::move(left), right.valid() ? right.get() : channel(1)};
}

std::array<std::shared_ptr<const conv::Convolver::Head>, 2> body_heads(const std::array<std::vector<float>, 2>& responses) {
    return {one_head(conv::Convolver::head_of(responses[0])), one_head(conv::Convolver::head_of(responses[1]))};
}

// The heads are const and shared, so each engine can have its own convolvers over the same pair.
std::array<conv::Convolver, 2> body_convolvers(const std::array<std::shared_ptr<const conv::Convolver::Head>, 2>& heads) {
    return {conv::Convolver(heads[0]), conv::Convolver(heads[1])};
}

}  // namespace piano_engine::stream::body
