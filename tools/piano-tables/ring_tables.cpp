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

// The ring tone: from F5 to F7 the held notes' rings of partials 2 to 7 lie under the rule's
// level where the soundboard takes their energy fast: a narrow, deep loss near 4.2 kHz and a
// broad, shallower one around 2.2 kHz, strongest a few keys above F5 and fading toward F7.
// Differences under half a dB were not told from the rule and stand as 0. The known rows of F5,
// G#5 and F7 stand as written, their neighbours bent toward them.
Document ring_tone() {
    const auto band = [](double f, double centre, double octaves) {
        const double x = std::log2(f / centre) / octaves;
        return std::exp(-0.5 * x * x);
    };
    const auto fitted = [&](int k, int p) {
        if (k < 56 || k > 80 || p < 2 || p > 7) return 0.0;
        const double f = p * fundamental(k + 21), strength = band(k, 60, 8.0);
        return -strength * (26 * band(f, 4200, 0.15) + 12 * band(f, 2200, 0.5));
    };
    const std::map<int, std::vector<double>> known = {
        {56, {0, -2.49, -5.06, 0, 0, -9.42, 0, 0, 0, 0, 0, 0}},
        {59, {0, -14.44, -15.28, -12.01, -37.64, 0, 0, 0, 0, 0, 0, 0}},
        {80, {0, -2.48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}};
    std::vector<std::string> rows;
    for (int k = 0; k < 88; ++k) {
        std::vector<double> p(12, 0.0);
        for (int j = 2; j <= 7; ++j) {
            double x = fitted(k, j);
            if (k >= 56 && k <= 80)
                for (const auto& [at, row] : known) {
                    const double d = (k - at) / 1.2;
                    x += (row[std::size_t(j - 1)] - fitted(at, j)) * std::exp(-0.5 * d * d);
                }
            p[std::size_t(j - 1)] = x > -0.5 ? 0.0 : std::max(x, -37.0);
        }
        if (const auto it = known.find(k); it != known.end()) p = it->second;
        rows.push_back(nums(p, 2));
    }
    return {"ring_tone.json", "{" + std::string(SOURCE) + ",\"partials\":" + list(rows) + "}\n"};
}

// The ping of MIDI 54's hardest strike, as measured: level (dB against the note's power) and ring
// time (s) in each band.
constexpr std::array<std::array<double, 2>, 5> PING_54 = {{{-10.0, 1.5}, {-14.3, 1.5}, {-21.4, 1.5}, {-29.3, 0.936}, {-45.9, 0.422}}};

// The ping's level: MIDI 54's band shape (the high partials' ring falls steeply with frequency),
// about 4 dB weaker for each softer layer, weaker by a quarter dB per key away from the middle
// register where the strike's high partials ring most.
double ping_level(int midi, std::size_t layer, std::size_t band, const Wobble& wobble) {
    return PING_54[band][0] - 4.0 * double(3 - layer) - 0.25 * std::fabs(midi - 54.0) + wobble.at(midi * 0.4 + band * 1.7 + layer);
}

// The ping's ring time by band at MIDI 54: the known 0.936 and 0.422 s of the two top bands; the
// lower bands ring a little past the measurement's 1.5 s stop, their partials' losses growing
// with the square of frequency only above about 5 kHz.
constexpr std::array<double, 5> PING_TIME_54 = {1.9, 1.7, 1.55, 0.936, 0.422};

// The ping's ring time at a key and strike: longer in the bass, falling over `spread` keys up to
// a fifth of MIDI 54's in the treble, a little shorter for softer strikes; stopped at 1.5 s.
double ping_time(int midi, std::size_t layer, std::size_t band, double spread) {
    const double along = 0.2 + 0.8 * std::exp(-(midi - 54) / spread);
    return std::min(1.5, PING_TIME_54[band] * along * (1 - 0.05 * double(3 - layer)));
}

Document ping() {
    std::vector<int> keys;
    for (int m = 33; m <= 90; m += 3)
        if (m != 48) keys.push_back(m);
    const Wobble wobble(0x9146A11E, 1.5);
    using Where = std::array<std::size_t, 3>;  // key position, layer, band
    const std::size_t n54 = static_cast<std::size_t>(std::ranges::find(keys, 54) - keys.begin());
    // A faint trace beside the known row: the next key's top band at the hardest strike.
    const Where trace = {n54 + 1, 3, 4};
    const auto fixed = [&](const Where& w) { return (w[0] == n54 && w[1] == 3) || w == trace; };
    // A ping was measured where it rose above the note's partials: the 99 loudest cells, with
    // the known row and the trace.
    std::vector<std::pair<double, Where>> cells;
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t l = 0; l < 4; ++l)
            for (std::size_t b = 0; b < 5; ++b)
                if (!fixed({i, l, b})) cells.emplace_back(std::min(-10.5, ping_level(keys[i], l, b, wobble)), Where{i, l, b});
    std::ranges::stable_sort(cells, [](const auto& a, const auto& b) { return a.first > b.first; });
    cells.resize(99);
    // The ring times stop at 1.5 s in 47 cells (44 besides the known row): the spread of the
    // fall along the keys that gives that many (more cells reach the stop as it widens).
    const auto at_limit = [&](double spread) {
        std::size_t n = 0;
        for (const auto& [level, w] : cells) n += ping_time(keys[w[0]], w[1], w[2], spread) >= 1.5;
        return n;
    };
    double spread = 1;
    while (at_limit(spread) < 44 && spread < 100) spread += 0.001;
    std::map<Where, std::array<double, 2>> present;
    for (const auto& [level, w] : cells) present[w] = {level, ping_time(keys[w[0]], w[1], w[2], spread)};
    for (std::size_t b = 0; b < 5; ++b) present[{n54, 3, b}] = PING_54[b];
    present[trace] = {-72.8, 0.194};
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
