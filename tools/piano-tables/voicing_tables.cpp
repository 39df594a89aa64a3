// Voicing documents: the grand's main, top and every-key measurements and the three guitars.
#include <algorithm>
#include <functional>
#include <map>

#include "decay_rules.hpp"
#include "documents.hpp"
#include "fit.hpp"

namespace korvane_tools::piano_tables {
namespace {

// The highest partial a document holds lies just under this; partial counts that would reach
// beyond it with the rule's inharmonicity get a smaller coefficient instead.
constexpr double TOP_HZ = 12200.0;
// Placeholder of a partial not measured at a layer: silent and practically never dying.
constexpr double PLACEHOLDER_DB = -355.0;

struct Decay {
    double sigma_after, prompt_ratio, after_db;
};

struct Note {
    std::vector<double> freq;
    std::vector<std::vector<std::optional<double>>> amp;   // [layer][partial]
    std::vector<std::vector<std::optional<Decay>>> decay;  // [layer][partial]
};

// Partial count at a key from a few known counts: log-linear between them, held outside.
int count_at(const std::map<int, int>& known, int midi) {
    auto hi = known.lower_bound(midi);
    if (hi == known.end()) return std::prev(hi)->second;
    if (hi->first == midi || hi == known.begin()) return hi->second;
    const auto lo = std::prev(hi);
    const double t = static_cast<double>(midi - lo->first) / (hi->first - lo->first);
    return static_cast<int>(std::lround(std::exp(std::log(lo->second) + t * (std::log(hi->second) - std::log(lo->second)))));
}

// Frequencies ascending, each at least n times the first as written.
// Where even whole multiples of f0 pass the top, the strings count as flexible (B = 0). A given
// `last_hz` stretches the top partial to that frequency instead.
std::vector<double> frequencies(double f0, double b, int count, std::optional<double> last_hz = std::nullopt) {
    const auto b_for = [&](double top) { return std::max(0.0, (std::pow(top / (count * f0), 2) - 1) / (double(count) * count)); };
    b = last_hz ? b_for(*last_hz) : std::min(b, b_for(TOP_HZ));
    std::vector<double> out;
    const double first = std::round(partial_hz(f0, b, 1) * 100) / 100;
    for (int n = 1; n <= count; ++n)
        out.push_back(n == 1 ? first : std::ceil(std::max(partial_hz(f0, b, n), n * first) * 100) / 100);
    return out;
}

struct Shape {
    // Level of partial n (from 1) at frequency f and velocity v before normalisation, dB.
    std::function<double(int n, double f, double v)> level;
    // Decay of partial n at frequency f and velocity v.
    std::function<Decay(int n, double f, double v)> decay;
};

Note make_note(const std::vector<double>& freq, const std::vector<double>& velocities, const Shape& shape,
               const Wobble& wobble, double key, double floor_db) {
    Note note;
    note.freq = freq;
    for (std::size_t l = 0; l < velocities.size(); ++l) {
        std::vector<double> raw;
        for (std::size_t j = 0; j < freq.size(); ++j)
            raw.push_back(shape.level(int(j) + 1, freq[j], velocities[l]) + wobble.at(key * 0.7 + j * 0.9 + l * 0.4));
        const double peak = *std::ranges::max_element(raw);
        std::vector<std::optional<double>> amp;
        std::vector<std::optional<Decay>> dec;
        for (std::size_t j = 0; j < freq.size(); ++j) {
            // The strongest partial lands a little under 0 dB.
            amp.push_back(std::max(raw[j] - peak - 1.0 + wobble.at(key * 1.9 + l), floor_db));
            dec.push_back(shape.decay(int(j) + 1, freq[j], velocities[l]));
        }
        note.amp.push_back(std::move(amp));
        note.decay.push_back(std::move(dec));
    }
    return note;
}

void placeholder(Note& note, std::size_t l, std::size_t j) {
    note.amp[l][j] = PLACEHOLDER_DB - 0.01 * double(j % 7);
    note.decay[l][j] = Decay{0.0253, 1, 0};
}

std::string note_text(const Note& n) {
    std::vector<std::string> amp_rows, decay_rows;
    for (const auto& row : n.amp) {
        std::vector<std::string> items;
        for (const auto& x : row) items.push_back(opt(x, 2));
        amp_rows.push_back(list(items));
    }
    for (const auto& row : n.decay) {
        std::vector<std::string> items;
        for (const auto& d : row)
            items.push_back(!d ? "null"
                               : "{\"sigma_after\":" + num(d->sigma_after, 4) + ",\"prompt_ratio\":" +
                                     num(d->prompt_ratio, 3) + ",\"after_db\":" + num(d->after_db, 2) + "}");
        decay_rows.push_back(list(items));
    }
    return "{\"freq\":" + nums(n.freq, 2) + ",\"amp_db\":" + list(amp_rows) + ",\"decay\":" + list(decay_rows) + "}";
}

std::string document(const std::vector<double>& velocities, const std::vector<std::pair<int, Note>>& notes) {
    std::string out = "{" + std::string(SOURCE) + ",\"velocities\":" + nums(velocities, 0) + ",\"notes\":{";
    for (std::size_t i = 0; i < notes.size(); ++i)
        out += (i ? ",\"" : "\"") + std::to_string(notes[i].first) + "\":" + note_text(notes[i].second);
    return out + "}}\n";
}

const std::vector<double> GRAND_VELOCITIES = {35, 61, 91, 124};

// The grand's rules: levels from the excitation spectrum; decays from the note model's two-stage
// rule calibrated to the known ring rows. The slow stage is the same at every strike (the ring
// was measured on held notes); a harder strike sheds more in the prompt stage, so its prompt fall
// is quicker against the ring and the ring starts lower. Higher partials lose more in the prompt
// stage too, so their ring starts lower still.
Shape grand_shape(int midi, const Wobble& wobble) {
    return {[midi](int n, double f, double v) { return excitation_db(midi, n, f, v); },
            [midi, &wobble](int n, double f, double v) {
                const double k = midi - 21, loudness = (v - 35) / 89;
                const double sigma = measured_late_rate(k, n, f) * std::exp(0.04 * wobble.at(k * 0.8 + n * 0.6));
                const double prompt = prompt_rate(k, f) * (1 + 0.2 * loudness) * std::exp(0.05 * wobble.at(k * 0.5 + n * 1.1 + 3));
                const double after = rule_after_db(k) - std::min(0.1 * (n - 1), 20.0) - 3 * loudness + 0.8 * wobble.at(k + n * 0.7 + 7) +
                                     (n == 1 ? fundamental_after_lift(k) : 0.0);
                const double ratio = std::max(1.0, prompt / sigma);
                return Decay{sigma, n == 1 ? std::pow(ratio, fundamental_prompt_share(k)) : ratio, std::clamp(after, -60.0, -1.0)};
            }};
}

// Known cells of a document, with their neighbourhood bent toward them (see `Pull`): a level row
// at one key and layer, then the exact values written over it.
void pin_levels(std::vector<std::pair<int, Note>>& notes, const std::vector<double>& velocities, int key,
                std::size_t layer, const std::vector<double>& levels) {
    Pull pull(4.0, 1.5);
    std::vector<double> differences;
    for (auto& [m, n] : notes)
        if (m == key)
            for (std::size_t j = 0; j < levels.size(); ++j) differences.push_back(levels[j] - *n.amp[layer][j]);
    pull.add(key, differences);
    for (auto& [m, n] : notes)
        for (std::size_t l = 0; l < n.amp.size(); ++l) {
            const double d = (velocities[l] - velocities[layer]) / 30;
            for (std::size_t j = 0; j < n.amp[l].size(); ++j)
                if (n.amp[l][j]) *n.amp[l][j] += pull.at(m, int(j) + 1) * std::exp(-0.5 * d * d);
            if (m == key && l == layer)
                for (std::size_t j = 0; j < levels.size(); ++j) n.amp[l][j] = levels[j];
        }
}

// A known decay of the first partial: rates bent in the logarithm, the after level in dB.
void pin_decay(std::vector<std::pair<int, Note>>& notes, int key, std::size_t layer, const Decay& known) {
    Pull sigma(4.0, 1.5), prompt(4.0, 1.5), after(4.0, 1.5);
    for (auto& [m, n] : notes)
        if (m == key) {
            const Decay& d = *n.decay[layer][0];
            sigma.add(key, {std::log(known.sigma_after / d.sigma_after)});
            prompt.add(key, {std::log(known.prompt_ratio / d.prompt_ratio)});
            after.add(key, {known.after_db - d.after_db});
        }
    for (auto& [m, n] : notes)
        for (auto& row : n.decay)
            for (std::size_t j = 0; j < row.size(); ++j)
                if (row[j]) {
                    const int p = int(j) + 1;
                    row[j]->sigma_after *= std::exp(sigma.at(m, p));
                    row[j]->prompt_ratio = std::max(1.0, row[j]->prompt_ratio * std::exp(prompt.at(m, p)));
                    row[j]->after_db = std::min(-1.0, row[j]->after_db + after.at(m, p));
                }
    for (auto& [m, n] : notes)
        if (m == key) n.decay[layer][0] = known;
}

Document grand() {
    std::vector<int> keys = {21, 24, 27};
    for (int m = 33; m <= 105; m += 3)
        if (m != 48) keys.push_back(m);
    const std::map<int, int> counts = {{21, 115}, {24, 122}, {60, 31}, {81, 9}, {105, 3}};
    korvane_base::SplitMix64 stream(0x6A4D0001);
    const Wobble levels(stream, 1.2), decays(stream, 1.0);
    std::vector<std::pair<int, Note>> notes;
    for (int m : keys) {
        // The top partials of D#7 were found just above 12 kHz.
        const std::optional<double> last = m == 99 ? std::optional(12150.0) : std::nullopt;
        Note n = make_note(frequencies(fundamental(m), inharmonicity(m), count_at(counts, m), last), GRAND_VELOCITIES,
                           grand_shape(m, decays), levels, m, -120.0);
        if (m == 21) n.freq[0] = 27.19, n.freq[1] = 54.38, n.freq[2] = 81.57, n.freq[3] = 108.95;
        if (m == 105) n.freq = {3593.99, 7342.07, 10686.95};
        notes.emplace_back(m, std::move(n));
    }
    // A0's soft layer, as measured: a weak fundamental and second under the strike-point's
    // strong fourth partial, and a first partial that falls fast before its long ring.
    pin_levels(notes, GRAND_VELOCITIES, 21, 0, {-25.74, -28.71, -6.85, 4.74});
    pin_decay(notes, 21, 0, Decay{0.0587, 67.646, -7.55});
    // 2,654 levels are present, 116 of them placeholders: the soft layer's top partials of the
    // bass keys were too weak to measure, and the loudest layer lacks the top partials of the
    // lowest keys altogether.
    std::size_t slots = 0;
    for (const auto& [m, n] : notes) slots += n.freq.size() * GRAND_VELOCITIES.size();
    // The rest are not there at all: the top partials of the long bass and tenor lists, taken
    // in turn from the keys and from the three louder layers.
    std::size_t nulls = slots - 2654, placeholders = 116;
    for (std::size_t depth = 0; nulls > 0; ++depth)
        for (std::size_t l = 3; l >= 1 && nulls > 0; --l)
            for (auto& [m, n] : notes) {
                if (n.freq.size() <= 24 + depth || nulls == 0) continue;
                const std::size_t j = n.freq.size() - 1 - depth;
                n.amp[l][j].reset();
                n.decay[l][j].reset();
                --nulls;
            }
    for (auto& [m, n] : notes)
        for (std::size_t j = n.freq.size(); j-- > 20 && placeholders > 0; --placeholders) placeholder(n, 0, j);
    return {"voicing.json", document(GRAND_VELOCITIES, notes)};
}

Document grand_top() {
    korvane_base::SplitMix64 stream(0x6A4D0002);
    const Wobble levels(stream, 1.0), decays(stream, 1.0);
    std::vector<std::pair<int, Note>> notes;
    for (int m = 81; m <= 105; m += 3) {
        const int count = std::min(static_cast<int>(std::lround(10 - 7.0 * (m - 81) / 24)),
                                   static_cast<int>(TOP_HZ / fundamental(m)));
        Note n = make_note(frequencies(fundamental(m), inharmonicity(m), count), GRAND_VELOCITIES,
                           grand_shape(m, decays), levels, m, -120.0);
        notes.emplace_back(m, std::move(n));
    }
    pin_levels(notes, GRAND_VELOCITIES, 81, 2, {-0.45, -8.94, -39.23});
    // The soft layer's top partial of the longer lists was too weak to measure.
    for (auto& [m, n] : notes)
        if (n.freq.size() > 4 && m != 81) placeholder(n, 0, n.freq.size() - 1);
    return {"voicing_top.json", document(GRAND_VELOCITIES, notes)};
}

// How many of a key's partials lie under `ceiling_hz`, with the rule's stiffness.
int count_under(int midi, double ceiling_hz) {
    int n = 1;
    while (partial_hz(fundamental(midi), inharmonicity(midi), n + 1) <= ceiling_hz) ++n;
    return n;
}

// The every-key measurement found partials up to a ceiling that rises from about 8 kHz on A0 to
// the analysis's top at C4 and holds there; each key holds the partials under it. The known
// counts stand as measured: B0 was taken from a recording clean enough to follow 343 nearly
// harmonic partials to 11 kHz.
Document every_key() {
    const std::map<int, int> known = {{21, 135}, {23, 343}, {60, 44}, {80, 13}};
    const double bass_ceiling = partial_hz(fundamental(21), inharmonicity(21), 135);
    korvane_base::SplitMix64 stream(0x6A4D0003);
    const Wobble levels(stream, 1.2), decays(stream, 1.0);
    std::vector<std::pair<int, Note>> notes;
    for (int m = 21; m <= 80; ++m) {
        const double ceiling = bass_ceiling + (TOP_HZ - bass_ceiling) * std::min(1.0, (m - 21) / 39.0);
        const auto it = known.find(m);
        const int count = it != known.end() ? it->second : count_under(m, ceiling);
        Note n = make_note(frequencies(fundamental(m), inharmonicity(m), count), GRAND_VELOCITIES,
                           grand_shape(m, decays), levels, m, -88.0);
        notes.emplace_back(m, std::move(n));
    }
    return {"voicing_every_key.json", document(GRAND_VELOCITIES, notes)};
}

// A plucked string: the pluck point's comb over a falling spectrum, a late rate growing with
// frequency, a short prompt fall.
Shape guitar_shape(int midi) {
    return {[](int n, double f, double v) {
                const double comb = std::max(std::fabs(std::sin(3.141592653589793 * n * 0.18)), 0.03);
                return 20 * std::log10(comb / n) - f / 1500.0 * (127 - v) / 60.0;
            },
            [midi](int n, double f, double v) {
                const double sigma = 0.6 * std::exp((midi - 40) * 0.03) * (1 + std::pow(f / 1800.0, 2)) * (1 + 0.0012 * (v - 40));
                return Decay{sigma, 1.5 + 4.0 / (1 + 0.1 * n), std::max(-30.0, -6.0 - 0.15 * n)};
            }};
}

// The plucked strings' stiffness: 8e-5 on the open string, growing with the square of the
// stopped length's ratio, on the string a player takes for the note in standard tuning (the
// lowest fret). Where the measured partials reach no higher than whole multiples of the first
// would, `frequencies` lowers it.
double guitar_stiffness(int midi) {
    int fret = 22;
    for (int open : {40, 45, 50, 55, 59, 64})
        if (open <= midi && midi - open <= 22) fret = std::min(fret, midi - open);
    if (midi < 40) fret = 0;
    return 8e-5 * std::exp2(2.0 * fret / 12.0);
}

Document guitar(const std::string& file, const std::vector<int>& keys, const std::vector<double>& velocities,
                const std::map<int, int>& counts, std::uint64_t constant) {
    const Wobble wobble(constant, 1.0);
    std::vector<std::pair<int, Note>> notes;
    for (int m : keys) {
        Note n = make_note(frequencies(440.0 * std::exp2((m - 69) / 12.0), guitar_stiffness(m), count_at(counts, m)), velocities,
                           guitar_shape(m), wobble, m, -110.0);
        for (std::size_t j = 16; j < n.freq.size(); j += 17) placeholder(n, 0, j);
        notes.emplace_back(m, std::move(n));
    }
    return {file, document(velocities, notes)};
}

}  // namespace

std::vector<Document> voicing_documents() {
    std::vector<int> steel, electric;
    for (int m = 40; m <= 86; ++m) {
        if (m <= 84 && m != 68) steel.push_back(m);
        electric.push_back(m);
    }
    const std::vector<int> nylon = {40, 42, 44, 45, 47, 49, 50, 52, 54, 55, 57, 59, 61, 63,
                                    64, 66, 68, 69, 71, 73, 75, 76, 78, 79, 80, 81, 82};
    return {grand(),
            grand_top(),
            every_key(),
            guitar("guitar_steel.json", steel, {100}, {{40, 180}, {64, 37}, {84, 8}}, 0x6A4D0004),
            guitar("guitar_nylon.json", nylon, {40, 60, 80, 100, 120}, {{40, 57}, {64, 36}, {82, 12}}, 0x6A4D0005),
            guitar("guitar_electric.json", electric, {100}, {{40, 180}, {64, 37}, {86, 10}}, 0x6A4D0006)};
}

}  // namespace korvane_tools::piano_tables
