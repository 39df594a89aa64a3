/*
 * Reads measured residual and thump documents into tables and answers lookups for a note and a
 * velocity between the measured points. A lookup blends in two stages: by_velocity settles a value
 * within one measured key, then the results of the two keys that around finds are blended by the
 * note's distance. Holes in the tables travel through both stages as empty optionals, so a result
 * is empty only when no consulted cell has a value. The parsers sort their rows by note, which
 * around's binary search depends on.
 */
#include "piano_engine/residual/residual.hpp"

#include <algorithm>

#include "piano_engine/measured/position.hpp"
#include "piano_engine/measured/source.hpp"
#include "piano_engine/measured/strict_json.hpp"

namespace piano_engine::residual {
namespace {

using measured::Field;
using measured::Node;

constexpr std::size_t BAND_EDGES = BANDS + 1;

// A null cell is a successful read of an empty optional, kept apart from a malformed cell, which
// is an error and fails the whole document. The four numbers are positional: level, peak time,
// early slope, late slope.
measured::Read<std::optional<BandEnvelope>> read_envelope(const Node& node) {
    if (node.kind == Node::Kind::Null) return std::optional<BandEnvelope>{};
    auto x = measured::fixed_numbers<4>(node);
    if (!x) return std::unexpected(std::move(x.error()));
    return std::optional<BandEnvelope>{BandEnvelope{(*x)[0], (*x)[1], (*x)[2], (*x)[3]}};
}

// Each field is blended linearly on its own, levels directly in dB: -20 and -12 at w = 0.25 give
// -18.
BandEnvelope mix(const BandEnvelope& a, const BandEnvelope& b, double w) noexcept {
    const auto lerp = [w](double x, double y) { return x + (y - x) * w; };
    return {lerp(a.level_db, b.level_db), lerp(a.peak_s, b.peak_s), lerp(a.early_slope, b.early_slope),
            lerp(a.late_slope, b.late_slope)};
}

// Both present: blended; one present: that one.
template <class T, class Mix>
std::optional<T> either(const std::optional<T>& lo, const std::optional<T>& hi, double w, Mix m) {
    // A lone value is returned unweighted, so a hole on one side doesn't pull the result towards
    // zero.
    if (lo && hi) return m(*lo, *hi, w);
    return lo ? lo : hi;
}

// The neighbours of a note among rows sorted by note: lower, upper and the upper's weight.
template <class Row>
std::pair<std::pair<std::size_t, std::size_t>, double> around(
    const std::vector<std::pair<std::uint8_t, Row>>& rows, std::uint8_t note) noexcept {
    // With rows at 60 and 64, note 61 gives i = 1 and weight 1/4, and note 60 gives the same pair
    // with weight 0. Outside the rows both indices name the same end row. Empty rows also yield
    // {0, 0}, which is no valid index, so callers must test for emptiness first.
    const std::size_t n = rows.size();
    const auto i = static_cast<std::size_t>(
        std::ranges::upper_bound(rows, note, {}, &std::pair<std::uint8_t, Row>::first) - rows.begin());
    if (i == 0) return {{0, 0}, 0.0};
    if (i == n) return {{n - 1, n - 1}, 0.0};
    // upper_bound puts the note at or above the lower row and strictly below the upper one, so the
    // divisor is at least 1 even when a note occurs twice.
    const double g = static_cast<double>(note - rows[i - 1].first) /
                     static_cast<double>(rows[i].first - rows[i - 1].first);
    return {{i - 1, i}, g};
}

// The velocity rule of the residual envelopes and thump levels: below the first layer the first,
// from the last layer up the last, between two layers their blend, or the one that is present.
// `layer(i)` gives layer i's value or nothing.
template <class Layer, class Mix>
auto by_velocity(Layer layer, const std::vector<double>& velocities, double velocity, Mix m) noexcept {
    const measured::Position p = measured::position_in(velocities, velocity);
    // The empty test has to come first: with no velocities, size() - 1 in the next line would wrap
    // round to a huge index.
    if (velocities.empty() || p.count == 0) return layer(0);
    if (p.count == velocities.size()) return layer(velocities.size() - 1);
    return either(layer(p.lower), layer(p.upper), p.weight, m);
}

// An index past the end counts as a hole, just like a stored null, so rows may be shorter than the
// velocity or band list.
template <class T>
std::optional<T> entry(const std::vector<std::optional<T>>& list, std::size_t i) noexcept {
    return i < list.size() ? list[i] : std::nullopt;
}

std::optional<Residual> load(std::string_view file) {
    return Residual::parse(measured::embedded_document(file));
}

}  // namespace

// The keys are views that own no text, so a table must not outlive the storage they point into.
struct ThumpTable {
    std::vector<double> velocities;
    std::vector<std::pair<std::string_view, std::vector<std::optional<double>>>> notes;  // key-text order
};

std::optional<Residual> Residual::parse(std::string_view text) {
    auto doc = measured::parse_document(text);
    if (!doc) return std::nullopt;
    auto f = measured::record(*doc, "struct Residual",
                              std::array<Field, 3>{{{"band_edges_hz"}, {"velocities"}, {"notes"}}});
    if (!f) return std::nullopt;
    Residual r;
    auto edges = measured::array_of(*(*f)[0], measured::number);
    auto velocities = measured::array_of(*(*f)[1], measured::number);
    auto entries = measured::map_entries(*(*f)[2], false);
    if (!edges || !velocities || !entries) return std::nullopt;
    r.band_edges = std::move(*edges);
    r.velocities = std::move(*velocities);
    // The value is read before its key is judged: a malformed value rejects the whole document
    // even under a key that is no note, while such a key with a sound value only loses its row.
    for (const auto& [key, value] : *entries) {
        auto rows = measured::array_of(*value, [](const Node& row) { return measured::array_of(row, read_envelope); });
        if (!rows) return std::nullopt;
        if (const auto note = measured::note_number(key)) r.notes.emplace_back(*note, std::move(*rows));
    }
    // Lookups need ascending notes, and the document's entries needn't come in numeric order.
    // Being stable, the sort leaves rows of equal note in the order they were read.
    std::ranges::stable_sort(r.notes, {}, &std::pair<std::uint8_t, Rows>::first);
    if (r.band_edges.size() != BAND_EDGES || r.notes.empty()) return std::nullopt;
    return r;
}

// Both levels of the table are bounds-checked, so a missing layer and a missing band each read as
// a hole that the neighbouring velocity can fill.
std::optional<BandEnvelope> Residual::env_at(const Rows& rows, const std::vector<double>& velocities,
                                             double velocity, std::size_t band) noexcept {
    const auto layer = [&](std::size_t i) {
        return i < rows.size() ? entry(rows[i], band) : std::optional<BandEnvelope>{};
    };
    return by_velocity(layer, velocities, velocity, mix);
}

Envelopes Residual::envelopes(std::uint8_t note, double velocity) const noexcept {
    Envelopes out{};
    if (notes.empty()) return out;
    // Outside the measured keys lo and hi are the same row with weight 0, so the blend below
    // returns that row's envelope unchanged.
    const auto [pair, g] = around(notes, note);
    const Rows& lo = notes[pair.first].second;
    const Rows& hi = notes[pair.second].second;
    for (std::size_t b = 0; b < BANDS; ++b)
        out[b] = either(env_at(lo, velocities, velocity, b), env_at(hi, velocities, velocity, b), g, mix);
    return out;
}

const Residual* Residual::grand() {
    return measured::built_once<Residual>([] { return load("residual_piano.json"); });
}

const Residual* Residual::guitar(std::string_view name) {
    if (name == "nylon") return measured::built_once<Residual>([] { return load("residual_nylon.json"); });
    if (name == "steel") return measured::built_once<Residual>([] { return load("residual_steel.json"); });
    return nullptr;
}

// Reads in two steps: the whole document into a ThumpTable with text keys, then the rows whose key
// is a note number into the result. Unlike Residual::parse it accepts a document that leaves no
// rows, and level_db answers nothing for it.
std::optional<ThumpRows> ThumpRows::parse(std::string_view text) {
    auto doc = measured::parse_document(text);
    if (!doc) return std::nullopt;
    auto f = measured::record(*doc, "struct ThumpTable", std::array<Field, 2>{{{"velocities"}, {"notes"}}});
    if (!f) return std::nullopt;
    ThumpTable table;
    auto velocities = measured::array_of(*(*f)[0], measured::number);
    auto entries = measured::map_entries(*(*f)[1], false);
    if (!velocities || !entries) return std::nullopt;
    table.velocities = std::move(*velocities);
    for (const auto& [key, value] : *entries) {
        auto levels = measured::array_of(*value, measured::optional_number);
        if (!levels) return std::nullopt;
        table.notes.emplace_back(key, std::move(*levels));
    }
    ThumpRows out;
    out.velocities = std::move(table.velocities);
    for (auto& [key, levels] : table.notes)
        if (const auto note = measured::note_number(key)) out.rows.emplace_back(*note, std::move(levels));
    std::ranges::stable_sort(out.rows, {}, &std::pair<std::uint8_t, std::vector<std::optional<double>>>::first);
    return out;
}

// For example, if the velocity stage gives -30 dB at note 60 and -26 dB at note 64, note 61 has g
// = 0.25 and gets -29 dB.
std::optional<double> ThumpRows::level_db(std::uint8_t note, double velocity) const noexcept {
    if (rows.empty()) return std::nullopt;
    const auto lerp = [](double a, double b, double w) { return a + (b - a) * w; };
    const auto at = [&](std::size_t i) {
        const auto& levels = rows[i].second;
        return by_velocity([&](std::size_t c) { return entry(levels, c); }, velocities, velocity, lerp);
    };
    const auto [pair, g] = around(rows, note);
    return either(at(pair.first), at(pair.second), g, lerp);
}

const ThumpRows* body_thump(std::string_view guitar) {
    const auto load_thump = [](std::string_view file) { return ThumpRows::parse(measured::embedded_document(file)); };
    if (guitar == "nylon") return measured::built_once<ThumpRows>([&] { return load_thump("thump_nylon.json"); });
    if (guitar == "steel") return measured::built_once<ThumpRows>([&] { return load_thump("thump_steel.json"); });
    return nullptr;
}

}  // namespace piano_engine::residual
