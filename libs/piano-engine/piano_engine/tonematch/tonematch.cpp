/*
 * Reads a table of dB corrections from JSON and interpolates in it. parse fills the axes and
 * tables and checks that their sizes agree, which lets the key and velocity lookups index without
 * bounds tests of their own. curve_into blends stored curves into one for a note and velocity; at
 * then reads such a curve at a frequency ratio, so one curve can serve many partials. level_db
 * makes the same key and velocity blend on the optional loudness table. grand and even differ just
 * in the variable and document they name.
 */
#include "piano_engine/tonematch/tonematch.hpp"

#include <algorithm>
#include <cmath>

#include "piano_engine/measured/position.hpp"
#include "piano_engine/measured/source.hpp"

namespace piano_engine::tonematch {
namespace {

using measured::Field;
using measured::Node;

// A document that does not parse gives an empty result; its error text is dropped here.
std::optional<ToneMatch> present(std::string_view variable, std::string_view file) {
    auto read = ToneMatch::parse(measured::document_text(variable, measured::embedded_document(file)));
    if (!read) return std::nullopt;
    return std::move(*read);
}

}  // namespace

measured::Read<ToneMatch> ToneMatch::parse(std::string_view text) {
    auto doc = measured::parse_document(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    auto f = measured::record(*doc, "struct ToneMatch",
                              std::array<Field, 5>{{{"keys"}, {"velocities"}, {"ratios"}, {"db"}, {"level", false}}});
    if (!f) return std::unexpected(std::move(f.error()));
    ToneMatch t;
    // Each index is the field's place in the list given to record above, so the two must change
    // together.
    for (auto [i, out] : {std::pair{0, &t.keys}, {1, &t.velocities}, {2, &t.ratios}}) {
        auto list = measured::array_of(*(*f)[static_cast<std::size_t>(i)], measured::number);
        if (!list) return std::unexpected(std::move(list.error()));
        *out = std::move(*list);
    }
    const auto rows = [](const Node& n) { return measured::array_of(n, measured::number); };
    auto db = measured::array_of(*(*f)[3], [&](const Node& key) { return measured::array_of(key, rows); });
    if (!db) return std::unexpected(std::move(db.error()));
    t.db = std::move(*db);
    // `level` is the one field marked as optional; when it is absent its node is null and the
    // table stays empty, which level_db reads as no correction.
    if ((*f)[4] != nullptr) {
        auto level = measured::array_of(*(*f)[4], rows);
        if (!level) return std::unexpected(std::move(level.error()));
        t.level = std::move(*level);
    }
    const std::size_t n = t.keys.size(), m = t.velocities.size(), r = t.ratios.size();
    const auto sized = [](const auto& list, std::size_t count) { return list.size() == count; };
    // With 2 keys, 3 velocities and 4 ratios, `db` must hold 2 x 3 rows of 4 values, and `level` 2
    // rows of 3 unless it is empty.
    const bool consistent =
        n >= 1 && m >= 1 && r >= 1 && sized(t.db, n) &&
        std::ranges::all_of(t.db, [&](const auto& key) {
            return sized(key, m) && std::ranges::all_of(key, [&](const auto& layer) { return sized(layer, r); });
        }) &&
        (t.level.empty() ||
         (sized(t.level, n) && std::ranges::all_of(t.level, [&](const auto& key) { return sized(key, m); })));
    if (!consistent) return std::unexpected("tone match table: empty or inconsistent");
    return t;
}

std::vector<double> ToneMatch::curve(std::uint8_t note, double velocity) const {
    std::vector<double> out;
    curve_into(note, velocity, out);
    return out;
}

void ToneMatch::curve_into(std::uint8_t note, double velocity, std::vector<double>& out) const {
    const measured::Position k = measured::position_in(keys, static_cast<double>(note));
    const measured::Position v = measured::position_in(velocities, velocity);
    // Blends the two velocity layers within one key; the loop below then blends the two keys. With
    // a velocity weight of 0.25 and a key weight of 0.5, the four values count 0.375, 0.125, 0.375
    // and 0.125.
    const auto cell = [&](std::size_t key, std::size_t r) {
        return (1.0 - v.weight) * db[key][v.lower][r] + v.weight * db[key][v.upper][r];
    };
    out.resize(ratios.size());
    for (std::size_t r = 0; r < ratios.size(); ++r)
        out[r] = (1.0 - k.weight) * cell(k.lower, r) + k.weight * cell(k.upper, r);
}

double ToneMatch::at(std::span<const double> ratios, std::span<const double> curve, double ratio) noexcept {
    if (ratios.empty() || curve.empty()) return 0.0;
    const std::size_t c = measured::count_at_most(ratios, ratio);
    if (c == 0) return curve[0];
    // Also covers a curve shorter than the ratios: the last value that has a ratio is returned.
    if (c >= ratios.size() || c >= curve.size()) return curve[std::min(ratios.size(), curve.size()) - 1];
    // Between ratios 1 and 4, a ratio of 2 lies halfway: ln 2 / ln 4 = 0.5.
    const double f = std::log(ratio / ratios[c - 1]) / std::log(ratios[c] / ratios[c - 1]);
    return (1.0 - f) * curve[c - 1] + f * curve[c];
}

double ToneMatch::level_db(std::uint8_t note, double velocity) const noexcept {
    if (level.empty()) return 0.0;
    const measured::Position k = measured::position_in(keys, static_cast<double>(note));
    const measured::Position v = measured::position_in(velocities, velocity);
    const auto row = [&](std::size_t key) {
        return (1.0 - v.weight) * level[key][v.lower] + v.weight * level[key][v.upper];
    };
    return (1.0 - k.weight) * row(k.lower) + k.weight * row(k.upper);
}

const ToneMatch* ToneMatch::grand() {
    return measured::built_once<ToneMatch>([] { return present("BELMIRE_TONE_MATCH", "tone_match.json"); });
}

const ToneMatch* ToneMatch::even() {
    return measured::built_once<ToneMatch>([] { return present("BELMIRE_TONE_EVEN", "even_tone.json"); });
}

}  // namespace piano_engine::tonematch
