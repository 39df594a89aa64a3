// Regulation, strike and top-level tables: 88 keys by velocity layer.
#include <cmath>
#include <map>
#include <numeric>

#include "documents.hpp"
#include "fit.hpp"

namespace korvane_tools::piano_tables {
namespace {

using Rows = std::vector<std::vector<double>>;

std::string document(const std::vector<double>& velocities, const Rows& rows) {
    std::vector<std::string> items;
    for (const auto& r : rows) items.push_back(nums(r, 2));
    return "{" + std::string(SOURCE) + ",\"velocities\":" + nums(velocities, 0) + ",\"db\":" + list(items) + "}\n";
}

// Known rows written in, and fixed. With a `width` above 0 their neighbours (those not fixed)
// first bend toward them, the difference fading as a bell over about `width` keys: a key's
// voicing is shared in part with the keys around it.
void pin(Rows& rows, std::vector<bool>& fixed, const std::map<int, std::vector<double>>& known, double width) {
    std::vector<std::pair<std::size_t, std::vector<double>>> differences;
    for (const auto& [midi, values] : known) {
        const std::size_t k0 = static_cast<std::size_t>(midi - 21);
        std::vector<double> d(values.size());
        for (std::size_t j = 0; j < values.size(); ++j) d[j] = values[j] - rows[k0][j];
        differences.emplace_back(k0, std::move(d));
        fixed[k0] = true;
    }
    if (width > 0)
        for (const auto& [k0, d] : differences)
            for (std::size_t k = 0; k < rows.size(); ++k) {
                if (fixed[k]) continue;
                const double dk = (double(k) - double(k0)) / width;
                for (std::size_t j = 0; j < d.size(); ++j) rows[k][j] += d[j] * std::exp(-0.5 * dk * dk);
            }
    for (const auto& [midi, values] : known) rows[static_cast<std::size_t>(midi - 21)] = values;
}

// A cell set to `target`, its neighbourhood bent toward it: a key voiced apart from its
// neighbours is so over a span of strikes, so the change fades as a bell over about a layer and a
// half either side, and over a key either side along the keyboard. The bent neighbours are fixed
// with the cell, so that centring the layers leaves the range's end where it is.
void bump(Rows& rows, std::vector<bool>& fixed, int midi, std::size_t layer, double target) {
    const std::size_t k0 = static_cast<std::size_t>(midi - 21);
    const double difference = target - rows[k0][layer];
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const double dk = (double(k) - double(k0)) / 0.8;
        if (std::fabs(dk) > 4 || fixed[k]) continue;
        for (std::size_t j = 0; j < rows[k].size(); ++j) {
            const double dj = (double(j) - double(layer)) / 1.5;
            rows[k][j] += difference * std::exp(-0.5 * (dk * dk + dj * dj));
        }
        fixed[k] = true;
    }
    rows[k0][layer] = target;
}

// Moves the free rows so that every layer averages `target` over the 88 keys.
void centre(Rows& rows, const std::vector<bool>& fixed, std::size_t layer, double target) {
    double sum = 0;
    std::size_t free = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        sum += rows[k][layer];
        free += fixed[k] ? 0 : 1;
    }
    const double shift = (target * rows.size() - sum) / static_cast<double>(free);
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (!fixed[k]) rows[k][layer] += shift;
}

Document regulation() {
    const std::vector<double> v = {20, 35, 50, 62, 74, 86, 98, 110, 124};
    const Wobble keys(0x5E6A11A7, 2.2), layers(0x5E6A11A8, 0.8);
    Rows rows(88, std::vector<double>(v.size()));
    for (std::size_t k = 0; k < 88; ++k)
        for (std::size_t j = 0; j < v.size(); ++j)
            rows[k][j] = std::round((keys.at(k * 0.9) + layers.at(k * 2.3 + j * 1.7)) * 100) / 100;
    std::vector<bool> fixed(88, false);
    const std::map<int, std::vector<double>> known = {
        {21, {0.9, 0.89, 1.36, 1.39, 1.34, 1.27, 1.14, 1.09, 1.11}},
        {60, {0.72, 0.82, 1.34, 0.98, 1.77, 0.9, 1.22, 0.91, 1.53}},
        {108, {0.35, 0.46, 0.48, 0.24, -0.07, -0.26, -1.54, -1.62, -1.54}}};
    pin(rows, fixed, known, 1.5);
    // The range's two ends: a bass key weak at the softest strikes, a treble key loud at the
    // hardest.
    bump(rows, fixed, 30, 0, 7.17);
    bump(rows, fixed, 97, 8, -4.26);
    for (std::size_t j = 0; j < v.size(); ++j) centre(rows, fixed, j, 0.0);
    return {"regulation.json", document(v, rows)};
}

Document strike() {
    const std::vector<double> v = {35, 50, 62, 74, 86, 98, 112};
    const Wobble keys(0x57121CE1, 3.0), layers(0x57121CE2, 1.2);
    Rows rows(88, std::vector<double>(v.size()));
    for (std::size_t k = 0; k < 88; ++k)
        for (std::size_t j = 0; j < v.size(); ++j)
            rows[k][j] = 5.6 + keys.at(k * 0.8) + layers.at(k * 1.9 + j * 2.1);
    std::vector<bool> fixed(88, false);
    pin(rows, fixed, {{21, {5.87, 4.42, 4.46, 2.7, 4.26, 4.34, 2.95}}, {60, {0.85, 0.75, 1.33, 1.81, 1.75, 0.92, 1.0}}}, 1.5);
    // MIDI 93's middle strikes were quickened far beyond its neighbours': a key of its own.
    pin(rows, fixed, {{93, {3.65, 14.67, 24.0, 15.78, 0.15, 0.08, 4.08}}}, 0);
    // Around MIDI 93 at velocity 62, the seven-key medians of MIDI 92, 93 and 94 are 8.76, 8.61
    // and 8.02, so the evened table reads 8.4633 there.
    const std::map<int, double> around93 = {{89, 9.5}, {90, 9.0}, {91, 8.61}, {92, 8.76},
                                            {94, 8.02}, {95, 7.0}, {96, 6.5}, {97, 6.0}};
    for (const auto& [midi, x] : around93) rows[static_cast<std::size_t>(midi - 21)][2] = x;
    for (int midi = 86; midi <= 100; ++midi) fixed[static_cast<std::size_t>(midi - 21)] = true;
    bump(rows, fixed, 40, 4, -5.8);
    const double means[] = {5.22, 5.5, 6.08, 5.8, 5.4, 5.3, 5.6};
    for (std::size_t j = 0; j < v.size(); ++j) centre(rows, fixed, j, means[j]);
    return {"strike.json", document(v, rows)};
}

Document top_level() {
    const std::vector<double> v = {35, 62, 86, 112};
    const Wobble keys(0x70B1E7E1, 1.6);
    Rows rows(88, std::vector<double>(v.size(), 0.0));
    for (int midi = 79; midi <= 108; ++midi)
        for (std::size_t j = 0; j < v.size(); ++j)
            rows[static_cast<std::size_t>(midi - 21)][j] = 1.9 + keys.at(midi * 0.7 + j * 0.9);
    std::vector<bool> fixed(88, false);
    for (int midi = 21; midi < 79; ++midi) fixed[static_cast<std::size_t>(midi - 21)] = true;
    pin(rows, fixed, {{79, {0.96, 1.08, 1.24, 1.31}}, {81, {3.25, 3.68, 2.93, 3.25}}, {108, {-0.97, 1.71, 1.69, 1.86}}}, 1.5);
    bump(rows, fixed, 90, 1, 4.77);
    return {"top_level.json", document(v, rows)};
}

}  // namespace

std::vector<Document> regulation_documents() { return {regulation(), strike(), top_level()}; }

}  // namespace korvane_tools::piano_tables
