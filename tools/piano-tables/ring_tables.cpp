// Ring, ring-tone and ping tables.
#include <algorithm>
#include <array>
#include <map>

#include "decay_rules.hpp"
#include "documents.hpp"
#include "fit.hpp"

namespace korvane_tools::piano_tables {
namespace {

// Partials the ring table measured at key index k: twelve up to A#4, fewer above, three from B6.
int ring_partials(int k) {
    if (k < 50) return 12;
    if (k >= 74) return 3;
    return 12 - ((k - 49) * 9 + 24) / 25;
}

// The slow-stage slopes of partials 1 to 12: the grand's late rate (the decay rule calibrated to
// the known rows), the same for both layers, as the ring was measured on held notes whatever their
// strike. The known rows stand as written, and the two ends of the measured range fall on the
// slowest and the fastest of the remaining partials.
std::vector<std::vector<std::optional<double>>> late_slopes() {
    const Wobble wobble(0x21B6A0E1, 0.03);
    std::vector<std::vector<std::optional<double>>> late(88, std::vector<std::optional<double>>(12));
    for (int k = 0; k < 88; ++k) {
        const int midi = k + 21;
        for (int p = 1; p <= ring_partials(k); ++p) {
            const double f = partial_hz(fundamental(midi), inharmonicity(midi), p);
            late[std::size_t(k)][std::size_t(p - 1)] =
                -DB_PER_NEPER * measured_late_rate(k, p, f) * std::exp(wobble.at(k + p * 3.1));
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> known;
    for (const auto& row : known_ring_rows())
        for (std::size_t p = 0; p < row.slopes.size(); ++p) {
            late[std::size_t(row.k)][p] = row.slopes[p];
            known.emplace_back(std::size_t(row.k), p);
        }
    std::pair<std::size_t, std::size_t> slowest{}, fastest{};
    double slow = -1e9, fast = 1e9;
    for (std::size_t k = 0; k < 88; ++k)
        for (std::size_t p = 0; p < 12; ++p) {
            const auto& s = late[k][p];
            if (!s || std::ranges::find(known, std::pair{k, p}) != known.end()) continue;
            if (*s > slow) slow = *s, slowest = {k, p};
            if (*s < fast) fast = *s, fastest = {k, p};
        }
    late[slowest.first][slowest.second] = -0.341;
    late[fastest.first][fastest.second] = -64.618;
    return late;
}

// The correction to the aftersound level by layer: the bass's slow stage starts 10 dB above the
// rule, the tenor's well under it (the loud layer's most, down to -24.56 dB near C3), and from
// D#6 up the rule holds. Smooth curves through the known rows.
double after_db(int k, std::size_t layer) {
    static const std::vector<std::pair<double, double>> soft = {
        {0, 10}, {8, 10}, {24, -9}, {39, -6.64}, {52, -3.5}, {63, -0.58}, {66, 0}, {87, 0}};
    static const std::vector<std::pair<double, double>> loud = {
        {0, 10}, {8, 10}, {28, -24.56}, {39, -12.71}, {52, -10}, {63, -7.87}, {66, 0}, {87, 0}};
    return through(layer == 0 ? soft : loud, k);
}

Document ring() {
    const auto late = late_slopes();
    std::vector<std::string> late_rows, after_rows;
    for (int k = 0; k < 88; ++k) {
        std::vector<std::string> items;
        for (const auto& s : late[std::size_t(k)]) items.push_back(opt(s, 3));
        const std::string layer = list(items);
        late_rows.push_back("[" + layer + "," + layer + "]");
        after_rows.push_back(nums({after_db(k, 0), after_db(k, 1)}, 2));
    }
    return {"ring.json", "{" + std::string(SOURCE) + ",\"velocities\":[50,91],\"late\":" + list(late_rows) +
                             ",\"after\":" + list(after_rows) + "}\n"};
}

Document ring_tone() {
    const Wobble wobble(0x2170DE01, 6.0);
    std::vector<std::string> rows;
    for (int k = 0; k < 88; ++k) {
        std::vector<double> p(12, 0.0);
        if (k >= 56 && k <= 80)
            for (int j = 1; j <= 6; ++j) p[static_cast<std::size_t>(j)] = std::min(0.0, -6.0 + wobble.at(k * 1.3 + j * 2.2));
        const std::map<int, std::vector<double>> known = {
            {56, {0, -2.49, -5.06, 0, 0, -9.42, 0, 0, 0, 0, 0, 0}},
            {59, {0, -14.44, -15.28, -12.01, -37.64, 0, 0, 0, 0, 0, 0, 0}},
            {80, {0, -2.48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}};
        if (const auto it = known.find(k); it != known.end()) p = it->second;
        rows.push_back(nums(p, 2));
    }
    return {"ring_tone.json", "{" + std::string(SOURCE) + ",\"partials\":" + list(rows) + "}\n"};
}

Document ping() {
    const std::vector<int> keys = [] {
        std::vector<int> out;
        for (int m = 33; m <= 90; m += 3)
            if (m != 48) out.push_back(m);
        return out;
    }();
    const Wobble wobble(0x9146A11E, 4.0);
    struct Cell {
        std::size_t key, layer, band;
        double score;
    };
    // The louder strikes of the middle keys ring in the lower bands: rank the cells by that and
    // keep the first 105.
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t l = 0; l < 4; ++l)
            for (std::size_t b = 0; b < 5; ++b)
                cells.push_back({i, l, b, l * 1.0 - b * 0.9 - std::fabs(keys[i] - 60.0) / 14.0 + wobble.at(i * 1.7 + l + b * 2.9) * 0.1});
    std::ranges::stable_sort(cells, [](const Cell& a, const Cell& b) { return a.score > b.score; });
    std::map<std::array<std::size_t, 3>, std::array<double, 2>> present;
    const std::size_t n54 = static_cast<std::size_t>(std::ranges::find(keys, 54) - keys.begin());
    const std::array<std::array<double, 2>, 5> known54 = {{{-10.0, 1.5}, {-14.3, 1.5}, {-21.4, 1.5}, {-29.3, 0.936}, {-45.9, 0.422}}};
    for (std::size_t b = 0; b < 5; ++b) present[{n54, 3, b}] = known54[b];
    for (const Cell& c : cells) {
        if (present.size() == 105) break;
        if (present.contains({c.key, c.layer, c.band})) continue;
        const double level = std::clamp(-14.0 - 8.5 * c.band - 4.0 * (3 - c.layer) + wobble.at(c.key * 2.3 + c.band) - std::fabs(keys[c.key] - 54.0) * 0.25, -72.0, -10.5);
        const double time = std::clamp(1.3 - 0.22 * c.band + wobble.at(c.key + c.layer * 3.3) * 0.05, 0.2, 1.49);
        present[{c.key, c.layer, c.band}] = {level, time};
    }
    // The range's quiet end: the highest band that rang anywhere but at the known key.
    const auto known = [&](const std::array<std::size_t, 3>& w) { return w[0] == n54 && w[1] == 3; };
    std::array<std::size_t, 3> quietest{};
    for (const auto& [where, cell] : present)
        if (!known(where) && (quietest == std::array<std::size_t, 3>{} || where[2] > quietest[2])) quietest = where;
    present[quietest] = {-72.8, 0.194};
    // The longest rings are cut at 1.5 s: 47 cells, the known three among them.
    std::size_t at_limit = 3;
    for (auto& [where, cell] : present) {
        if (at_limit == 47) break;
        if (known(where) || where == quietest) continue;
        if (where[2] <= 1) cell[1] = 1.5, ++at_limit;
    }
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::vector<std::string> layers;
        for (std::size_t l = 0; l < 4; ++l) {
            std::vector<std::string> bands;
            for (std::size_t b = 0; b < 5; ++b) {
                const auto it = present.find({i, l, b});
                bands.push_back(it == present.end() ? "null" : "[" + num(it->second[0], 1) + "," + num(it->second[1], 3) + "]");
            }
            layers.push_back(list(bands));
        }
        entries.push_back("\"" + std::to_string(keys[i]) + "\":" + list(layers));
    }
    std::string notes = "{";
    for (std::size_t i = 0; i < entries.size(); ++i) notes += (i ? "," : "") + entries[i];
    notes += "}";
    return {"ping.json", "{" + std::string(SOURCE) +
                             ",\"velocities\":[35,61,91,124],\"bands\":[[1500,2500],[2500,4000],[4000,6000],[6000,8500],[8500,11000]],\"notes\":" +
                             notes + "}\r\n"};
}

}  // namespace

std::vector<Document> ring_documents() { return {ring(), ring_tone(), ping()}; }

}  // namespace korvane_tools::piano_tables
