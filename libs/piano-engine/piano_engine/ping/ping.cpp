/*
 * Reads the table of measured high-partial rings and interpolates it for a note and velocity.
 * parse checks the document's shape and sorts the measured keys, an order that the binary searches
 * in bands_into and may_ring depend on. bands_into blends up to four measured cells per band, and
 * bands_at wraps it with a fresh list. may_ring answers from the same neighbouring keys without
 * regard to velocity. grand supplies the table parsed from the embedded document.
 */
#include "piano_engine/ping/ping.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "piano_engine/measured/position.hpp"
#include "piano_engine/measured/source.hpp"

namespace piano_engine::ping {
namespace {

using measured::Field;
using measured::Node;

// A ring time of 0 would put the logarithm at minus infinity; such a cell counts as 1 ms.
constexpr double SHORTEST_TIME_S = 0.001;
// Bands with no more power than this do not ring.
constexpr double SILENT_POWER = 1e-12;

// A null is a successful read of an empty cell, kept apart from a malformed cell, which is an
// error.
measured::Read<std::optional<Cell>> read_cell(const Node& node) {
    if (node.kind == Node::Kind::Null) return std::optional<Cell>{};
    auto cell = measured::fixed_numbers<2>(node);
    if (!cell) return std::unexpected(std::move(cell.error()));
    return std::optional<Cell>{*cell};
}

}  // namespace

measured::Read<Ping> Ping::parse(std::string_view text) {
    auto doc = measured::parse_document(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    // The fields are used by position below: 0 velocities, 1 bands, 2 notes.
    auto f = measured::record(*doc, "struct Table",
                              std::array<Field, 3>{{{"velocities"}, {"bands"}, {"notes"}}});
    if (!f) return std::unexpected(std::move(f.error()));
    Ping ping;
    auto velocities = measured::array_of(*(*f)[0], measured::number);
    if (!velocities) return std::unexpected(std::move(velocities.error()));
    ping.velocities = std::move(*velocities);
    auto bands = measured::array_of(*(*f)[1], measured::fixed_numbers<2>);
    if (!bands) return std::unexpected(std::move(bands.error()));
    ping.bands = std::move(*bands);
    auto entries = measured::map_entries(*(*f)[2], false);
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::vector<std::pair<std::string_view, Layers>> read;
    read.reserve(entries->size());
    for (const auto& [key, value] : *entries) {
        // The outer array runs over velocity layers, the inner one over bands, matching Layers.
        auto layers = measured::array_of(*value, [](const Node& layer) {
            return measured::array_of(layer, read_cell);
        });
        if (!layers) return std::unexpected(std::move(layers.error()));
        read.emplace_back(key, std::move(*layers));
    }
    // The shape check runs before the key is read, entry by entry in key-text order.
    for (auto& [key, layers] : read) {
        // One layer per velocity and one cell per band, so that an index into velocities or bands
        // also fits the cells. Silent cells must therefore be written as null, not left out.
        const bool shaped = layers.size() == ping.velocities.size() &&
                            std::ranges::all_of(layers, [&](const auto& l) { return l.size() == ping.bands.size(); });
        if (!shaped)
            return std::unexpected(fmt::format("ping table: key {} does not have {} layers of {} bands", key,
                                               ping.velocities.size(), ping.bands.size()));
        const auto note = measured::note_number(key);
        if (!note) return std::unexpected(fmt::format("invalid digit found in string `{}`", key));
        ping.notes.emplace_back(*note, std::move(layers));
    }
    // Entries with equal note numbers keep the order they were read in.
    std::ranges::stable_sort(ping.notes, {}, &std::pair<std::uint8_t, Layers>::first);
    if (ping.notes.empty() || ping.velocities.empty()) return std::unexpected("ping table: no notes");
    return ping;
}

std::vector<Ping::Band> Ping::bands_at(std::uint8_t note, double velocity) const {
    std::vector<Band> out;
    bands_into(note, velocity, out);
    return out;
}

void Ping::bands_into(std::uint8_t note, double velocity, std::vector<Band>& out) const {
    out.clear();
    if (notes.empty() || velocities.empty()) return;
    const std::size_t count = notes.size();
    // j is the first measured key above the note, so a note that was measured itself becomes the
    // lower neighbour with wk = 0. Between keys 60 and 64, note 61 gets wk = 0.25. Outside the
    // measured range the nearest key serves alone.
    const auto j = static_cast<std::size_t>(
        std::ranges::upper_bound(notes, note, {}, &std::pair<std::uint8_t, Layers>::first) - notes.begin());
    std::size_t lower = 0, upper = 0;
    double wk = 0.0;
    if (j == 0) lower = upper = 0;
    else if (j == count) lower = upper = count - 1;
    else {
        lower = j - 1;
        upper = j;
        wk = static_cast<double>(note - notes[lower].first) /
             static_cast<double>(notes[upper].first - notes[lower].first);
    }
    const measured::Position v = measured::position_in(velocities, velocity);
    const double wv = v.weight;
    struct Corner {
        const Layers* layers;
        std::size_t layer;
        double weight;
    };
    // The weights are products of the key and velocity shares. When lower and upper are the same
    // key, wk is 0 and the last two corners drop out, so that key is not counted twice.
    const std::array<Corner, 4> corners = {{
        {&notes[lower].second, v.lower, (1.0 - wk) * (1.0 - wv)},
        {&notes[lower].second, v.upper, (1.0 - wk) * wv},
        {&notes[upper].second, v.lower, wk * (1.0 - wv)},
        {&notes[upper].second, v.upper, wk * wv},
    }};
    for (std::size_t b = 0; b < bands.size(); ++b) {
        double power = 0.0, log_time = 0.0;
        for (const Corner& c : corners) {
            if (!(c.weight > 0.0)) continue;
            // The fields are public, so a table not built by parse may have uneven layers; a cell
            // beyond them counts as silence.
            if (c.layer >= c.layers->size() || b >= (*c.layers)[c.layer].size()) continue;
            const auto& cell = (*c.layers)[c.layer][b];
            if (!cell) continue;
            const double a = std::pow(10.0, (*cell)[0] / 10.0);
            // Decibels are turned into power before blending: -20 dB adds 0.01 times its weight.
            // The weight of a missing cell is not shared out among the others, so a band present
            // in only half the weight gets half the power.
            power += c.weight * a;
            log_time += c.weight * a * std::log(std::max((*cell)[1], SHORTEST_TIME_S));
        }
        // Dividing by the power completes the weighted mean of the logarithms: equal shares of 0.5
        // s and 2 s at the same level give 1 s, not 1.25 s. The threshold also keeps a power of
        // zero out of the division.
        if (power > SILENT_POWER) out.push_back(Band{bands[b][0], bands[b][1], power, std::exp(log_time / power)});
    }
}

bool Ping::may_ring(std::uint8_t note, std::size_t band) const noexcept {
    if (notes.empty()) return false;
    const std::size_t count = notes.size();
    const auto j = static_cast<std::size_t>(
        std::ranges::upper_bound(notes, note, {}, &std::pair<std::uint8_t, Layers>::first) - notes.begin());
    // One cell in any layer is enough, since some velocity gives that layer a share.
    const auto any_cell = [band](const Layers& layers) {
        return std::ranges::any_of(layers, [band](const auto& layer) { return band < layer.size() && layer[band].has_value(); });
    };
    if (j == 0) return any_cell(notes.front().second);
    if (j == count) return any_cell(notes.back().second);
    // As bands_into weighs them: the measured key at or below the note always has a share, the
    // one above only when the note lies past the one below.
    const bool upper_share = note > notes[j - 1].first;
    return any_cell(notes[j - 1].second) || (upper_share && any_cell(notes[j].second));
}

const Ping* Ping::grand() {
    return measured::built_once<Ping>([]() -> std::optional<Ping> {
        auto read = parse(measured::document_text("BELMIRE_PING", measured::embedded_document("ping.json")));
        // A document that fails to parse is treated like an absent table, and its error text is
        // dropped.
        if (!read) return std::nullopt;
        return std::move(*read);
    });
}

}  // namespace piano_engine::ping
