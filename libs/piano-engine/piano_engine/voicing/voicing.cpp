/*
 * Reads measured partial levels and decays from JSON and answers what a partial does at a key,
 * velocity and frequency. The read_ functions build a Table keyed by text; parse_with merges an
 * optional second table into it, turns the keys into numbers and sorts them. cleaned and evened
 * return altered copies and leave their source as it is. partial is the lookup: it picks the two
 * keys around the note, asks amp and decay_at for each, and blends the answers. Gaps in the
 * measurements are kept as empty optionals throughout, and each lookup decides how to bridge them.
 */
#include "piano_engine/voicing/voicing.hpp"

#include <algorithm>
#include <cmath>

#include "piano_engine/measured/position.hpp"

namespace piano_engine::voicing {
namespace {

using measured::Field;
using measured::Node;
using measured::Read;

// A placeholder level: partials that were not measured at a layer are written this far down.
constexpr double PLACEHOLDER_BELOW_DB = -300.0;
// Keys from here up have their decays smoothed by evened(): the top keys, measured with fewer
// partials, scatter most from key to key.
constexpr std::uint8_t EVENED_FROM_KEY = 81;
// A layer that lacks a partial the neighbouring layer has counts this much quieter.
constexpr double MISSING_LAYER_DB = 30.0;

// The text form of a document, before its keys become note numbers. The sorted order of `notes` is
// what parse_with's binary search depends on.
struct Table {
    std::vector<double> velocities;
    std::vector<std::pair<std::string, NoteData>> notes;  // sorted by key text, unique
};

Read<Decay> read_decay(const Node& node) {
    auto f = measured::record(node, "struct Decay",
                              std::array<Field, 3>{{{"sigma_after"}, {"prompt_ratio"}, {"after_db"}}});
    if (!f) return std::unexpected(std::move(f.error()));
    Decay d;
    for (auto [i, out] : {std::pair{0, &d.sigma_after}, {1, &d.prompt_ratio}, {2, &d.after_db}}) {
        auto v = measured::number(*(*f)[static_cast<std::size_t>(i)]);
        if (!v) return std::unexpected(std::move(v.error()));
        *out = *v;
    }
    return d;
}

// A null in the document is a valid gap, returned as a success holding nothing; an error is
// returned only when a decay is there but cannot be read.
Read<std::optional<Decay>> read_optional_decay(const Node& node) {
    if (node.kind == Node::Kind::Null) return std::optional<Decay>{};
    auto d = read_decay(node);
    if (!d) return std::unexpected(std::move(d.error()));
    return std::optional<Decay>{*d};
}

// Rows are layers and columns are partials in both `amp_db` and `decay`. Row lengths are not
// compared with `freq` here, so code that indexes these rows has to check its bounds, as the
// helpers below do.
Read<NoteData> read_note(const Node& node) {
    auto f = measured::record(node, "struct NoteData",
                              std::array<Field, 3>{{{"freq"}, {"amp_db"}, {"decay"}}});
    if (!f) return std::unexpected(std::move(f.error()));
    NoteData note;
    auto freq = measured::array_of(*(*f)[0], measured::number);
    if (!freq) return std::unexpected(std::move(freq.error()));
    note.freq = std::move(*freq);
    auto amp = measured::array_of(*(*f)[1], [](const Node& row) {
        return measured::array_of(row, measured::optional_number);
    });
    if (!amp) return std::unexpected(std::move(amp.error()));
    note.amp_db = std::move(*amp);
    auto decay = measured::array_of(*(*f)[2], [](const Node& row) {
        return measured::array_of(row, read_optional_decay);
    });
    if (!decay) return std::unexpected(std::move(decay.error()));
    note.decay = std::move(*decay);
    return note;
}

Read<Table> read_table(std::string_view text) {
    auto doc = measured::parse_document(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    auto f = measured::record(*doc, "struct Table", std::array<Field, 2>{{{"velocities"}, {"notes"}}});
    if (!f) return std::unexpected(std::move(f.error()));
    Table t;
    auto velocities = measured::array_of(*(*f)[0], measured::number);
    if (!velocities) return std::unexpected(std::move(velocities.error()));
    t.velocities = std::move(*velocities);
    // A key given twice in "notes": the later entry stands, as when a map is filled in order.
    auto entries = measured::map_entries(*(*f)[1], true);
    if (!entries) return std::unexpected(std::move(entries.error()));
    t.notes.reserve(entries->size());
    for (const auto& [key, value] : *entries) {
        auto note = read_note(*value);
        if (!note) return std::unexpected(std::move(note.error()));
        t.notes.emplace_back(std::string(key), std::move(*note));
    }
    return t;
}

// Interpolates along the logarithm: halfway between 1 and 4 is 2, not 2.5. Both ends must be above
// 0 for their logarithms to be finite.
double geometric(double a, double b, double w) noexcept {
    const double la = std::log(a);
    return std::exp(la + w * (std::log(b) - la));
}

// The rate and the ratio blend geometrically; `after_db` is already logarithmic, so it blends in a
// straight line.
Decay blend(const Decay& a, const Decay& b, double w) noexcept {
    return Decay{geometric(a.sigma_after, b.sigma_after, w), geometric(a.prompt_ratio, b.prompt_ratio, w),
                 a.after_db + w * (b.after_db - a.after_db)};
}

// Partials count from 1 here, so partial k sits in column k - 1, and k = 0 gives nothing rather
// than wrapping round.
std::optional<double> level_entry(std::span<const std::vector<std::optional<double>>> rows,
                                  std::size_t row, std::size_t k) noexcept {
    if (k == 0 || row >= rows.size() || k - 1 >= rows[row].size()) return std::nullopt;
    return rows[row][k - 1];
}

// Here j is a column counted from 0, unlike k in level_entry. The pointer refers into `note` and
// is valid only as long as that is; null means outside the table, while a pointer to an empty
// optional means a gap inside it.
const std::optional<Decay>* decay_entry(const NoteData& note, std::size_t layer, std::size_t j) noexcept {
    if (layer >= note.decay.size() || j >= note.decay[layer].size()) return nullptr;
    return &note.decay[layer][j];
}

// A decay evening may average: present, with both rates above 0 so their logarithms exist.
const Decay* usable(const NoteData& note, std::size_t layer, std::size_t j) noexcept {
    const auto* d = decay_entry(note, layer, j);
    if (d == nullptr || !*d || !((*d)->sigma_after > 0) || !((*d)->prompt_ratio > 0)) return nullptr;
    return &**d;
}

}  // namespace

Read<Voicing> Voicing::parse_with(std::string_view main, std::optional<std::string_view> top) {
    auto table = read_table(main);
    if (!table) return std::unexpected(std::move(table.error()));
    if (top) {
        auto extra = read_table(*top);
        if (!extra) return std::unexpected(std::move(extra.error()));
        // Compared as numbers: a NaN layer never matches.
        const bool same = extra->velocities.size() == table->velocities.size() &&
                          std::ranges::equal(extra->velocities, table->velocities,
                                             [](double a, double b) { return a == b; });
        if (!same) return std::unexpected("the two voicing tables have different velocity layers");
        for (auto& [key, note] : extra->notes) {
            // The match is by key text, so a note in `top` replaces the main one only if both are
            // spelled alike. Inserting at the lower bound keeps the list sorted for the next
            // search.
            auto at = std::ranges::lower_bound(table->notes, key, {},
                                               &std::pair<std::string, NoteData>::first);
            if (at != table->notes.end() && at->first == key) at->second = std::move(note);
            else table->notes.emplace(at, std::move(key), std::move(note));
        }
    }
    Voicing v;
    v.velocities = std::move(table->velocities);
    // Keys that are not note numbers are dropped here. The emptiness test comes after this step,
    // so a table left with no usable key is refused as well.
    for (auto& [key, note] : table->notes)
        if (const auto number = measured::note_number(key)) v.notes.emplace_back(*number, std::move(note));
    // Stable: two spellings of one number (081, 81) keep their key-text order.
    std::ranges::stable_sort(v.notes, {}, &std::pair<std::uint8_t, NoteData>::first);
    if (v.notes.empty() || v.velocities.empty()) return std::unexpected("empty voicing table");
    return v;
}

Voicing Voicing::cleaned() const {
    Voicing out = *this;
    for (auto& [key, note] : out.notes)
        for (std::size_t i = 0; i < note.amp_db.size(); ++i)
            for (std::size_t j = 0; j < note.amp_db[i].size(); ++j) {
                auto& level = note.amp_db[i][j];
                // The comparison is strict: a level of exactly -300 dB stays.
                if (!level || !(*level < PLACEHOLDER_BELOW_DB)) continue;
                level.reset();
                // The decay at the same layer and partial goes with its level. The bounds test is
                // needed because the decay rows may be shorter than the level rows.
                if (i < note.decay.size() && j < note.decay[i].size()) note.decay[i][j].reset();
            }
    return out;
}

Voicing Voicing::evened() const {
    // Neighbours are read from this object and results go into the copy, so a key is averaged with
    // its neighbours' original values and smoothing does not spread from key to key.
    Voicing out = *this;
    for (std::size_t n = 0; n < notes.size(); ++n) {
        if (notes[n].first < EVENED_FROM_KEY) continue;
        const NoteData& own = notes[n].second;
        for (std::size_t i = 0; i < own.decay.size(); ++i)
            for (std::size_t j = 0; j < own.decay[i].size(); ++j) {
                const Decay* d = usable(own, i, j);
                if (d == nullptr) continue;
                // The key itself counts 0.5 and each usable neighbour 0.25; dividing by the
                // collected weight makes up for a missing one. With a `sigma_after` of 2 here and
                // 16 at the only neighbour, the mean is exp((0.5 ln 2 + 0.25 ln 16) / 0.75) = 4.
                double weight = 0.5;
                double log_sigma = std::log(d->sigma_after) * 0.5;
                // The product of rate and ratio is averaged, not the ratio itself; the ratio is
                // recovered below by subtracting the averaged log rate.
                double log_prompt = std::log(d->sigma_after * d->prompt_ratio) * 0.5;
                double after = d->after_db * 0.5;
                const auto add = [&](const Decay* x) {
                    if (x == nullptr) return;
                    weight += 0.25;
                    log_sigma += std::log(x->sigma_after) * 0.25;
                    log_prompt += std::log(x->sigma_after * x->prompt_ratio) * 0.25;
                    after += x->after_db * 0.25;
                };
                // Neighbours are the adjacent entries of the table, whatever their key distance,
                // and one below EVENED_FROM_KEY still contributes although it is not changed
                // itself.
                if (n > 0) add(usable(notes[n - 1].second, i, j));
                if (n + 1 < notes.size()) add(usable(notes[n + 1].second, i, j));
                log_sigma /= weight;
                log_prompt /= weight;
                after /= weight;
                // The result is held to a ratio of at least 1 and an `after_db` of at most 0, even
                // when no neighbour took part.
                out.notes[n].second.decay[i][j] =
                    Decay{std::exp(log_sigma), std::max(1.0, std::exp(log_prompt - log_sigma)),
                          std::min(0.0, after)};
            }
    }
    return out;
}

std::optional<double> Voicing::amp(std::span<const std::vector<std::optional<double>>> amp_db,
                                   std::span<const double> velocities, double velocity,
                                   std::size_t k) noexcept {
    const std::size_t n = velocities.size();
    // p counts the layers at or below the velocity: 0 is below the softest layer and n is at or
    // above the loudest, and both take the end layer unchanged.
    const std::size_t p = measured::count_at_most(velocities, velocity);
    if (p == 0) return level_entry(amp_db, 0, k);
    if (p == n) return level_entry(amp_db, n - 1, k);
    const auto lo = level_entry(amp_db, p - 1, k);
    const auto hi = level_entry(amp_db, p, k);
    const double t = (velocity - velocities[p - 1]) / (velocities[p] - velocities[p - 1]);
    // With layers at 40 and 80, velocity 50 gives t = 0.25. If only the lower layer has the
    // partial, at -20 dB, the result is -20 - 30 x 0.25 = -27.5 dB; if only the upper has it, 30 x
    // 0.75 = 22.5 dB is taken off. The penalty is 0 on the layer that has the partial and grows to
    // the full 30 dB at the other.
    if (lo && hi) return *lo + t * (*hi - *lo);
    if (lo) return *lo - MISSING_LAYER_DB * t;
    if (hi) return *hi - MISSING_LAYER_DB * (1.0 - t);
    return std::nullopt;
}

std::optional<Decay> Voicing::decay_layer(const NoteData& note, std::size_t layer, double freq) noexcept {
    if (layer >= note.decay.size()) return std::nullopt;
    const auto& row = note.decay[layer];
    // Only columns that have both a frequency and a decay cell can be used.
    const std::size_t m = std::min(note.freq.size(), row.size());
    // Partials at or below the frequency come before `split`; the points around it are the
    // nearest measured ones on either side.
    const std::size_t split = measured::count_at_most(std::span(note.freq).first(m), freq);
    // `lo` stays one past the partial it stands for, so 0 can mean that none was found without an
    // unsigned index wrapping below zero.
    std::size_t lo = split;
    while (lo > 0 && !row[lo - 1]) --lo;
    std::size_t hi = split;
    while (hi < m && !row[hi]) ++hi;
    const bool has_lo = lo > 0, has_hi = hi < m;
    if (!has_lo && !has_hi) return std::nullopt;
    if (!has_lo) return row[hi];
    if (!has_hi) return row[lo - 1];
    const double f_lo = note.freq[lo - 1], f_hi = note.freq[hi];
    // Between 100 and 400 Hz, 200 Hz gives w = 0.5. The floor of 1e-9 keeps the divisor above zero
    // when two partials nearly coincide.
    const double w = (std::log(freq) - std::log(f_lo)) / std::max(std::log(f_hi) - std::log(f_lo), 1e-9);
    return blend(*row[lo - 1], *row[hi], w);
}

std::optional<Decay> Voicing::decay_at(const NoteData& note, std::span<const double> velocities,
                                       double velocity, double freq) noexcept {
    const std::size_t n = velocities.size();
    const std::size_t p = measured::count_at_most(velocities, velocity);
    if (n == 0 || p == 0) return decay_layer(note, 0, freq);
    if (p == n) return decay_layer(note, n - 1, freq);
    const auto lo = decay_layer(note, p - 1, freq);
    const auto hi = decay_layer(note, p, freq);
    // A layer without a decay leaves the other one to stand unchanged; unlike in amp, there is no
    // penalty for the gap.
    if (!lo) return hi;
    if (!hi) return lo;
    const double r = (velocity - velocities[p - 1]) / (velocities[p] - velocities[p - 1]);
    return blend(*lo, *hi, r);
}

std::optional<Measured> Voicing::partial(std::uint8_t key, double velocity, std::size_t k,
                                         double freq) const noexcept {
    if (notes.empty()) return std::nullopt;
    // c counts the notes at or below `key`. Below the first note or from the last one up, both
    // sides are the same note and g is 0. Otherwise hi_key is above `key` and lo_key is not, so
    // the divisor is above 0 even with duplicate keys: key 82 between 80 and 84 gives g = 0.5.
    const std::size_t c = static_cast<std::size_t>(
        std::ranges::upper_bound(notes, key, {}, &std::pair<std::uint8_t, NoteData>::first) - notes.begin());
    const auto& [lo_key, lo] = notes[c == 0 ? 0 : c - 1];
    const auto& [hi_key, hi] = notes[c == 0 ? 0 : std::min(c, notes.size() - 1)];
    const double g = (c == 0 || c == notes.size())
                         ? 0.0
                         : static_cast<double>(key - lo_key) / static_cast<double>(hi_key - lo_key);

    // Levels are looked up by partial number, decays further down by frequency, so the caller's
    // `k` and `freq` should describe the same partial.
    const auto amp_lo = amp(lo.amp_db, velocities, velocity, k);
    const auto amp_hi = amp(hi.amp_db, velocities, velocity, k);
    std::optional<double> level;
    if (amp_lo) level = amp_hi ? *amp_lo + g * (*amp_hi - *amp_lo) : *amp_lo;
    else level = amp_hi;
    // A partial needs both a level and a decay: if either is missing at both keys, nothing is
    // returned, while a gap at one key is filled from the other.
    if (!level) return std::nullopt;

    const auto d_lo = decay_at(lo, velocities, velocity, freq);
    const auto d_hi = decay_at(hi, velocities, velocity, freq);
    std::optional<Decay> d;
    if (d_lo && d_hi) d = blend(*d_lo, *d_hi, g);
    else d = d_lo ? d_lo : d_hi;
    if (!d) return std::nullopt;
    return Measured{*level, d->sigma_after, d->prompt_ratio, d->after_db};
}

}  // namespace piano_engine::voicing
