/*
 * Parses two per-key tables, ring slopes and levels by velocity and a tone correction by partial,
 * and looks values up in them. A lookup turns the MIDI note into a row of the 88 keys, then reads
 * the cells it needs with bounds checks, blending between velocity layers where the table has
 * them. Keys are matched exactly, with no blending between neighbours. Missing data ends as an
 * empty optional for slopes and as 0 dB for levels and corrections, so callers need no range
 * checks of their own.
 */
#include "piano_engine/ring/ring.hpp"

#include <algorithm>

#include "piano_engine/measured/position.hpp"
#include "piano_engine/measured/source.hpp"

namespace piano_engine::ring {
namespace {

using measured::Field;
using measured::Node;

// MIDI note of the lowest key of an 88-key piano, stored as row 0.
constexpr std::uint8_t FIRST_KEY = 21;

// Notes 21 to 108 map to rows 0 to 87, and others have no row. The lower bound is tested first, so
// the difference is never negative when it is cast to an unsigned index.
std::optional<std::size_t> key_row(std::uint8_t note) noexcept {
    if (note < FIRST_KEY || note - FIRST_KEY >= static_cast<int>(RingTable::KEYS)) return std::nullopt;
    return static_cast<std::size_t>(note - FIRST_KEY);
}

// Returns a pointer so that a missing cell differs from a stored zero. It points into the list and
// holds only while the list is unchanged.
template <class T>
const T* entry(const std::vector<T>& list, std::size_t i) noexcept {
    return i < list.size() ? &list[i] : nullptr;
}

}  // namespace

// The late list nests key, then velocity layer, then one number or null per index. Only the number
// of keys is checked, not the lengths of the inner lists, which is why the lookups bounds-check
// every level.
measured::Read<RingTable> RingTable::parse(std::string_view text) {
    auto doc = measured::parse_document(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    auto f = measured::record(*doc, "struct RingTable",
                              std::array<Field, 3>{{{"velocities"}, {"late"}, {"after", false}}});
    if (!f) return std::unexpected(std::move(f.error()));
    RingTable t;
    auto velocities = measured::array_of(*(*f)[0], measured::number);
    if (!velocities) return std::unexpected(std::move(velocities.error()));
    t.velocities = std::move(*velocities);
    auto late = measured::array_of(*(*f)[1], [](const Node& key) {
        return measured::array_of(key, [](const Node& layer) {
            return measured::array_of(layer, measured::optional_number);
        });
    });
    if (!late) return std::unexpected(std::move(late.error()));
    t.late = std::move(*late);
    // The after field is optional. When it is absent the list stays empty and after_db answers 0
    // for every note.
    if ((*f)[2] != nullptr) {
        auto after = measured::array_of(*(*f)[2], [](const Node& key) {
            return measured::array_of(key, measured::number);
        });
        if (!after) return std::unexpected(std::move(after.error()));
        t.after = std::move(*after);
    }
    // At least one velocity is required because the lookups compute velocities.size() - 1, which
    // would wrap on an empty list.
    if (t.late.size() != KEYS || t.velocities.empty())
        return std::unexpected("ring table: 88 keys and at least one velocity expected");
    return t;
}

// Below the first velocity the first layer answers, from the last one up the last. Between two
// layers, -10 and -14 at weight 0.25 give -11; if only one of them has a value, it is used as it
// stands.
std::optional<double> RingTable::late_slope(std::uint8_t note, double velocity,
                                            std::size_t p) const noexcept {
    const auto k = key_row(note);
    if (!k || *k >= late.size()) return std::nullopt;
    const auto& row = late[*k];
    // A missing layer, a short layer and a stored null all come out as nothing.
    const auto value = [&](std::size_t layer) -> std::optional<double> {
        const auto* l = entry(row, layer);
        if (l == nullptr) return std::nullopt;
        const auto* x = entry(*l, p);
        return x != nullptr ? *x : std::nullopt;
    };
    const measured::Position at = measured::position_in(velocities, velocity);
    if (at.count == 0) return value(0);
    if (at.count == velocities.size()) return value(velocities.size() - 1);
    const auto lo = value(at.lower), hi = value(at.upper);
    if (lo && hi) return *lo + (*hi - *lo) * at.weight;
    return lo ? lo : hi;
}

double RingTable::after_db(std::uint8_t note, double velocity) const noexcept {
    const auto k = key_row(note);
    if (!k || *k >= after.size()) return 0.0;
    const auto& row = after[*k];
    const measured::Position at = measured::position_in(velocities, velocity);
    // Outside the velocity range only lo is set, so the blend is skipped and that single cell is
    // the answer. With neither set the result is 0 dB, which changes nothing.
    const double* lo = nullptr;
    const double* hi = nullptr;
    if (at.count == 0) lo = entry(row, 0);
    else if (at.count == velocities.size()) lo = entry(row, velocities.size() - 1);
    else lo = entry(row, at.lower), hi = entry(row, at.upper);
    if (lo && hi) return *lo + (*hi - *lo) * at.weight;
    if (lo) return *lo;
    if (hi) return *hi;
    return 0.0;
}

// A read error's message is dropped here: the builder reports only that there is no table.
const RingTable* RingTable::grands() {
    return measured::built_once<RingTable>([]() -> std::optional<RingTable> {
        auto read = parse(measured::document_text("BELMIRE_RING", measured::embedded_document("ring.json")));
        if (!read) return std::nullopt;
        return std::move(*read);
    });
}

measured::Read<RingTone> RingTone::parse(std::string_view text) {
    auto doc = measured::parse_document(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    auto f = measured::record(*doc, "struct RingTone", std::array<Field, 1>{{{"partials"}}});
    if (!f) return std::unexpected(std::move(f.error()));
    auto partials = measured::array_of(*(*f)[0], [](const Node& key) {
        return measured::array_of(key, measured::number);
    });
    if (!partials) return std::unexpected(std::move(partials.error()));
    if (partials->size() != KEYS) return std::unexpected("ring tone table: 88 keys expected");
    return RingTone{std::move(*partials)};
}

// Corrections only ever lower a partial: a stored -2.5 is returned as it is, a stored +3 becomes
// 0. Notes off the keyboard and partials past the end of the row get 0 as well.
double RingTone::correction_db(std::uint8_t note, std::size_t p) const noexcept {
    const auto k = key_row(note);
    if (!k || *k >= partials.size()) return 0.0;
    const double* x = entry(partials[*k], p);
    return x != nullptr ? std::min(*x, 0.0) : 0.0;
}

const RingTone* RingTone::table() {
    return measured::built_once<RingTone>([]() -> std::optional<RingTone> {
        auto read = parse(measured::document_text("BELMIRE_RING_TONE", measured::embedded_document("ring_tone.json")));
        if (!read) return std::nullopt;
        return std::move(*read);
    });
}

}  // namespace piano_engine::ring
