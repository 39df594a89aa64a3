/*
 * Loads tables of one value per key and velocity layer, looks values up in them and smooths them
 * along the keyboard. parse refuses any table of the wrong shape, and db_at and evened_along_keys
 * index on the strength of that check. The accessors share the loader present, except
 * strike_evened, which derives its table from the one strike returns.
 */
#include "piano_engine/regulate/regulation.hpp"

#include <algorithm>
#include <cmath>

#include "piano_engine/measured/position.hpp"
#include "piano_engine/measured/source.hpp"

namespace piano_engine::regulate {
namespace {

constexpr std::uint8_t FIRST_KEY = 21;
constexpr std::uint8_t LAST_KEY = 108;
// Keys on either side that the evening's median looks at.
constexpr std::size_t MEDIAN_REACH = 3;

std::optional<Regulation> present(std::string_view variable, std::string_view file) {
    // A document that fails to parse counts as absent here; its error text is dropped.
    auto read = Regulation::parse(measured::document_text(variable, measured::embedded_document(file)));
    if (!read) return std::nullopt;
    return std::move(*read);
}

}  // namespace

measured::Read<Regulation> Regulation::parse(std::string_view text) {
    using measured::Field;
    auto doc = measured::parse_document(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    // The fields come back in the order listed here, so index 0 is the velocities and index 1 the
    // rows.
    auto f = measured::record(*doc, "struct Regulation", std::array<Field, 2>{{{"velocities"}, {"db"}}});
    if (!f) return std::unexpected(std::move(f.error()));
    Regulation r;
    auto velocities = measured::array_of(*(*f)[0], measured::number);
    if (!velocities) return std::unexpected(std::move(velocities.error()));
    r.velocities = std::move(*velocities);
    auto db = measured::array_of(*(*f)[1], [](const measured::Node& row) {
        return measured::array_of(row, measured::number);
    });
    if (!db) return std::unexpected(std::move(db.error()));
    r.db = std::move(*db);
    // At least one velocity is required because db_at takes the front or back of a row.
    const bool shaped = !r.velocities.empty() && r.db.size() == KEYS &&
                        std::ranges::all_of(r.db, [&](const auto& row) { return row.size() == r.velocities.size(); });
    if (!shaped) return std::unexpected("regulation table: 88 keys of one value per velocity expected");
    return r;
}

double Regulation::db_at(std::uint8_t key, double velocity) const noexcept {
    // Key 60 reads row 39; key 10 is first raised to 21 and reads row 0.
    const auto& row = db[std::clamp(key, FIRST_KEY, LAST_KEY) - FIRST_KEY];
    const std::size_t n = velocities.size();
    const std::size_t p = measured::count_at_most(velocities, velocity);
    // p counts the layers at or below the velocity. With layers 40 and 80, velocity 50 gives p = 1
    // and f = 0.25, so three quarters of the lower value count. In ascending layers velocities[p]
    // is above the velocity, so the divisor cannot be zero, even with duplicates.
    if (p == 0) return row.front();
    if (p == n) return row.back();
    const double f = (velocity - velocities[p - 1]) / (velocities[p] - velocities[p - 1]);
    return (1.0 - f) * row[p - 1] + f * row[p];
}

Regulation Regulation::evened_along_keys() const {
    Regulation out = *this;
    std::vector<double> medians(KEYS);
    std::vector<double> window;
    window.reserve(2 * MEDIAN_REACH + 1);
    for (std::size_t j = 0; j < velocities.size(); ++j) {
        for (std::size_t k = 0; k < KEYS; ++k) {
            window.clear();
            // At the ends the window is cut short, not padded: key row 0 sees rows 0 to 3, and the
            // middle index then takes the third smallest of four.
            const std::size_t from = k >= MEDIAN_REACH ? k - MEDIAN_REACH : 0;
            const std::size_t to = std::min(k + MEDIAN_REACH, KEYS - 1);
            for (std::size_t i = from; i <= to; ++i) window.push_back(db[i][j]);
            // Total order, so a NaN sorts to a fixed place instead of breaking the sort.
            std::ranges::sort(window, [](double a, double b) {
                return std::strong_order(a, b) < 0;
            });
            medians[k] = window[window.size() / 2];
        }
        // A second pass, because the mean needs the median of the following key. At either end the
        // missing neighbour is replaced by the key's own median, so row 0 gets (2 * medians[0] +
        // medians[1]) / 3.
        for (std::size_t k = 0; k < KEYS; ++k) {
            const double before = medians[k == 0 ? 0 : k - 1];
            const double after = medians[k + 1 == KEYS ? k : k + 1];
            out.db[k][j] = (before + medians[k] + after) / 3.0;
        }
    }
    return out;
}

const Regulation* Regulation::built_in() {
    return measured::built_once<Regulation>([] { return present("BELMIRE_REGULATION", "regulation.json"); });
}

const Regulation* Regulation::strike() {
    return measured::built_once<Regulation>([] { return present("BELMIRE_STRIKE", "strike.json"); });
}

const Regulation* Regulation::strike_evened() {
    return measured::built_once<Regulation>([]() -> std::optional<Regulation> {
        // Asking through strike() makes sure the source table is built first; if it is absent, so
        // is this one.
        const Regulation* source = strike();
        if (source == nullptr) return std::nullopt;
        return source->evened_along_keys();
    });
}

const Regulation* Regulation::top_level() {
    return measured::built_once<Regulation>([] { return present("BELMIRE_TOP_LEVEL", "top_level.json"); });
}

}  // namespace piano_engine::regulate
