#include "orvik/trim.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <unordered_map>

#include <fmt/format.h>

#include "korvane_base/cache_files.hpp"
#include "korvane_base/denormals.hpp"
#include "korvane_base/number_text.hpp"
#include "korvane_base/numeric.hpp"
#include "orvik/amp.hpp"
#include "orvik/circuit/diag.hpp"
#include "orvik/knobs.hpp"

namespace orvik {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct KeptTable {
    std::mutex lock;
    std::unordered_map<std::string, TrimPair> pairs;
};

KeptTable& kept_table() {
    static KeptTable table;
    return table;
}

struct PhraseTable {
    std::mutex lock;
    std::map<std::uint64_t, std::shared_ptr<const std::vector<double>>> phrases;  // by the rate's bits
};

PhraseTable& phrase_table() {
    static PhraseTable table;
    return table;
}

constexpr std::size_t kGainBytes = 2 * sizeof(double);

// One plucked note: partials of a string plucked at 0.12 of its length up to 8 kHz, each decaying
// faster the higher it lies, scaled to the note's peak and added from its start on.
void add_note(std::vector<double>& phrase, std::vector<double>& tone, double rate, double start, int note,
              double peak) {
    const std::size_t n = phrase.size();
    const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const std::size_t s = korvane_base::saturating_cast<std::size_t>(std::floor(start * rate));
    const std::size_t m =
        std::min(s > n ? std::size_t{0} : n - s, korvane_base::saturating_cast<std::size_t>(std::floor(1.2 * rate)));
    tone.assign(m, 0.0);
    // Each partial turns by a per-sample rotation, re-anchored to its exact value every kAnchor
    // samples so rounding cannot build up over the note.
    constexpr std::size_t kAnchor = 1024;
    for (int k = 1; k <= 39 && k * f0 <= 8000.0; ++k) {
        const double amplitude = std::abs(std::sin(0.12 * std::numbers::pi * k)) / k;
        const double decay = (1.5 + 0.0009 * k * f0) / rate;
        const double w = 2.0 * std::numbers::pi * k * f0 / rate;
        const double step_mag = std::exp(-decay);
        const double step_re = step_mag * std::cos(w), step_im = step_mag * std::sin(w);
        for (std::size_t j0 = 0; j0 < m; j0 += kAnchor) {
            const double j = static_cast<double>(j0);
            const double mag = amplitude * std::exp(-decay * j);
            double re = mag * std::cos(w * j), im = mag * std::sin(w * j);
            const std::size_t end = std::min(m, j0 + kAnchor);
            for (std::size_t i = j0; i < end; ++i) {
                tone[i] += im;
                const double r = re * step_re - im * step_im;
                im = re * step_im + im * step_re;
                re = r;
            }
        }
    }
    double largest = 0.0;
    for (double v : tone) largest = std::max(largest, std::abs(v));
    const double scale = peak / std::max(largest, 1e-12);
    for (std::size_t i = 0; i < m; ++i) phrase[s + i] += tone[i] * scale;
}

// A biquad in direct form I from zero state.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    double run(double x) noexcept {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

double read_double_le(const char* p) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return std::bit_cast<double>(bits);
}

}  // namespace

bool usable(const TrimPair& pair) noexcept {
    return std::isfinite(pair.trim_gain) && pair.trim_gain > 0.0 && std::isfinite(pair.direct_gain) &&
           pair.direct_gain > 0.0;
}

std::string trim_key(const circuit::KnobLookup& knob, double rate) {
    using korvane_base::debug_number_text;
    std::string key;
    for (const AmpKnob& k : AMP_KNOBS) {
        // The level only scales the trimmed output and `amp_on` only decides whether there is an
        // amplifier: neither changes the pair.
        if (k.name == "amp_on" || k.name == "amp_level") continue;
        key.append(k.name).append("=").append(debug_number_text(knob(k.name))).append(";");
    }
    key.append("pickup_level=").append(debug_number_text(knob("pickup_level")));
    key.append(";sr=").append(debug_number_text(rate)).append(";v0.1.0;trim2");
    return key;
}

std::optional<TrimPair> kept(std::string_view key) {
    KeptTable& t = kept_table();
    const std::lock_guard hold(t.lock);
    const auto it = t.pairs.find(std::string(key));
    if (it == t.pairs.end()) return std::nullopt;
    return it->second;
}

TrimPair kept_trim(const std::string& key, TrimPair pair) {
    KeptTable& t = kept_table();
    const std::lock_guard hold(t.lock);
    t.pairs.insert_or_assign(key, pair);
    return pair;
}

const std::string& trim_arithmetic() {
    static const std::string text = korvane_base::cache_files::arithmetic();
    return text;
}

std::string trim_name(std::string_view key, std::uint64_t computation, std::string_view arithmetic) {
    return korvane_base::cache_files::kept_name(key, computation, arithmetic, ".trim");
}

std::optional<std::filesystem::path> trim_file(std::string_view key) {
    const auto root = korvane_base::cache_files::root();
    if (!root) return std::nullopt;
    return *root / "orvik-trim" / trim_name(key, TRIM_COMPUTATION, trim_arithmetic());
}

std::vector<std::uint8_t> trim_content(std::string_view key, const TrimPair& pair) {
    std::vector<std::uint8_t> out(key.begin(), key.end());
    out.push_back(0x0A);
    for (double v : {pair.trim_gain, pair.direct_gain}) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    return out;
}

std::optional<TrimPair> read_trim(std::string_view content, std::string_view key) {
    if (content.size() != key.size() + 1 + kGainBytes) return std::nullopt;
    if (content.find('\n') != key.size() || content.substr(0, key.size()) != key) return std::nullopt;
    const char* gains = content.data() + key.size() + 1;
    const TrimPair pair{read_double_le(gains), read_double_le(gains + 8)};
    if (!usable(pair)) return std::nullopt;
    return pair;
}

std::vector<double> make_phrase(double rate) {
    const std::size_t n = korvane_base::saturating_cast<std::size_t>(std::floor(1.6 * rate));
    std::vector<double> phrase(n, 0.0);
    std::vector<double> tone;
    const int chord[] = {40, 47, 52, 56, 59, 64};
    for (int i = 0; i < 6; ++i) add_note(phrase, tone, rate, 0.01 * i, chord[i], 0.4);
    const int run[] = {52, 55, 57, 59, 62, 64, 67, 69, 71, 74, 76};
    for (int i = 0; i < 11; ++i) add_note(phrase, tone, rate, 0.55 + 0.05 * i, run[i], 0.3);
    const int bass[] = {40, 40, 43, 40, 45, 40, 47, 45};
    for (int i = 0; i < 8; ++i) add_note(phrase, tone, rate, 1.05 + 0.065 * i, bass[i], 0.45);
    return phrase;
}

std::shared_ptr<const std::vector<double>> reference_phrase(double rate) {
    PhraseTable& t = phrase_table();
    const auto bits = std::bit_cast<std::uint64_t>(rate);
    {
        const std::lock_guard hold(t.lock);
        if (const auto it = t.phrases.find(bits); it != t.phrases.end()) return it->second;
    }
    auto phrase = std::make_shared<const std::vector<double>>(make_phrase(rate));
    const std::lock_guard hold(t.lock);
    // Another thread may have made it meanwhile: the same phrase, so either serves.
    return t.phrases.try_emplace(bits, std::move(phrase)).first->second;
}

// ITU-R BS.1770's K-weighting: a high shelf for the head's effect, then a high-pass.
double loudness(std::span<const double> samples, double rate) {
    const double q_shelf = 0.7071752, vh = 1.5848639979184944, vb = 1.2587206511682647;
    double k = std::tan(5284.064595558424 / rate);
    double c = k * k;
    double a0 = 1.0 + k / q_shelf + c;
    Biquad shelf{(vh + vb * k / q_shelf + c) / a0, 2.0 * (c - vh) / a0, (vh - vb * k / q_shelf + c) / a0,
                 2.0 * (c - 1.0) / a0, (1.0 - k / q_shelf + c) / a0};
    const double q_high = 0.500327;
    k = std::tan(119.80611239319394 / rate);
    c = k * k;
    a0 = 1.0 + k / q_high + c;
    Biquad high{1.0 / a0, -2.0 / a0, 1.0 / a0, 2.0 * (c - 1.0) / a0, (1.0 - k / q_high + c) / a0};
    double sum = 0.0;
    for (double x : samples) {
        const double y = high.run(shelf.run(x));
        sum += y * y;
    }
    return 10.0 * std::log10(sum / static_cast<double>(std::max<std::size_t>(samples.size(), 1)) + 1e-30);
}

namespace {

// The K-weighted mean square that `loudness` takes the logarithm of.
double mean_square(std::span<const double> samples, double rate) {
    return std::pow(10.0, loudness(samples, rate) / 10.0) - 1e-30;
}

// The loudness of a measurement with the amplifier's own energy taken out; at most 60 dB below
// the measurement itself, so an output that is nothing but the amplifier's own still has a level.
double phrase_part(double measured, double own) {
    const double all = std::pow(10.0, measured / 10.0);
    return 10.0 * std::log10(std::max(all - own, all * 1e-6) + 1e-30);
}

}  // namespace

std::optional<TrimPair> measure_trim(const Amp& amp) {
    const double rate = amp.rate_;
    const auto t0 = Clock::now();
    const auto phrase = reference_phrase(rate);
    if (amp.switches_.timing) circuit::diag::write_stderr(fmt::format("phrase {:.1f} ms\n", ms_since(t0)));
    const std::vector<double>& p = *phrase;
    const double l_ref = loudness(p, rate);

    std::vector<double> out(p.size());
    {
        Amp copy = amp;
        const korvane_base::FlushDenormals flush;
        for (std::size_t i = 0; i < p.size(); ++i) out[i] = copy.miked_sample(p[i]);
    }
    // What the amplifier plays by itself over as long, from the same start: its settling from
    // the operating point, or whatever a circuit does at the ends of its knobs. Its energy is
    // not the phrase's and is taken out of the measurement, so the trim never levels it as
    // though it were the phrase.
    std::vector<double> own(p.size());
    {
        Amp copy = amp;
        const korvane_base::FlushDenormals flush;
        for (double& y : own) y = copy.miked_sample(0.0);
    }
    const double p_own = mean_square(own, rate);
    const double l_amp = phrase_part(loudness(out, rate), p_own);
    for (std::size_t i = 0; i < p.size(); ++i) out[i] = p[i] * amp.input_gain_;
    const double l_dry = loudness(out, rate);

    TrimPair pair;
    pair.direct_gain = std::pow(10.0, (l_amp - l_dry) / 20.0);
    if (amp.blend_ == 0.0) {
        pair.trim_gain = std::pow(10.0, (l_ref - l_amp) / 20.0);
    } else {
        // With a direct share, the trim levels the blend as it plays.
        Amp mix = amp;
        mix.output_gain_ = 1.0;
        mix.direct_gain_ = pair.direct_gain;
        std::copy(p.begin(), p.end(), out.begin());
        mix.process(out);
        const double share = 1.0 - amp.blend_;
        pair.trim_gain = std::pow(10.0, (l_ref - phrase_part(loudness(out, rate), share * share * p_own)) / 20.0);
    }
    // The trim never raises the amplifier's own output past two bounds: once settled (the second
    // half of the run) it stays below the quiet level (-90 dBFS), and its start is never louder
    // than the phrase's loudest sample. A setting whose phrase lies below its own output plays
    // that much quieter instead.
    double start = 0.0, settled = 0.0, loudest = 0.0;
    for (std::size_t i = 0; i < own.size(); ++i) {
        double& peak = i < own.size() / 2 ? start : settled;
        peak = std::max(peak, std::abs(own[i]));
    }
    for (double x : p) loudest = std::max(loudest, std::abs(x));
    if (settled > 0.0) pair.trim_gain = std::min(pair.trim_gain, kQuietLevel / settled);
    if (start > 0.0) pair.trim_gain = std::min(pair.trim_gain, loudest / start);
    if (!usable(pair)) return std::nullopt;
    return pair;
}

std::optional<TrimPair> trim_for(const circuit::KnobLookup& knob, double rate, const Amp& amp, bool timing) {
    const std::string key = trim_key(knob, rate);
    if (const auto pair = kept(key)) return pair;

    const auto path = trim_file(key);
    if (path) {
        const auto content = korvane_base::cache_files::read_whole(*path, key.size() + 1 + kGainBytes);
        if (content)
            if (const auto pair = read_trim(*content, key)) return kept_trim(key, *pair);
    }

    const auto t0 = Clock::now();
    const auto pair = measure_trim(amp);
    if (timing) circuit::diag::write_stderr(fmt::format("trim {:.1f} ms\n", ms_since(t0)));
    // A circuit that cannot be trimmed is as absent as one that cannot be built.
    if (!pair) return std::nullopt;
    kept_trim(key, *pair);
    // The file only saves time: a failed write changes nothing else.
    if (path) (void)korvane_base::cache_files::write_whole(*path, trim_content(key, *pair));
    return pair;
}

}  // namespace orvik
