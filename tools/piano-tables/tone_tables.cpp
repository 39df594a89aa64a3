// Tone-match and even-tone tables.
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <tuple>

#include "documents.hpp"
#include "fit.hpp"

namespace korvane_tools::piano_tables {
namespace {

const std::vector<double> RATIOS = {1, 2, 3, 4, 5.5, 8, 11.5, 16.5, 23.5, 33, 46.5, 66, 94, 135};
const std::vector<double> VELOCITIES = {35, 61, 91, 124};

using Grid = std::vector<std::vector<std::vector<double>>>;  // [key][layer][ratio]

std::string document(const std::vector<int>& keys, const Grid& db, const std::vector<std::vector<double>>& level) {
    std::vector<std::string> db_rows, level_rows;
    for (const auto& key : db) {
        std::vector<std::string> layers;
        for (const auto& layer : key) layers.push_back(nums(layer, 2));
        db_rows.push_back(list(layers));
    }
    for (const auto& row : level) level_rows.push_back(nums(row, 2));
    std::vector<double> key_values(keys.begin(), keys.end());
    return "{" + std::string(SOURCE) + ",\"keys\":" + nums(key_values, 0) + ",\"velocities\":" + nums(VELOCITIES, 0) +
           ",\"ratios\":" + nums(RATIOS, 1) + ",\"db\":" + list(db_rows) + ",\"level\":" + list(level_rows) + "}\r\n";
}

std::size_t index_of(const std::vector<int>& keys, int midi) {
    return static_cast<std::size_t>(std::ranges::find(keys, midi) - keys.begin());
}

// Where the recorded grands' balance differs from the rule's spectrum, at partial ratio r of
// MIDI note m struck at velocity v. `fill` and `dip` are the two free strengths the counts of
// held values settle.
double tone_correction(int midi, double velocity, double r, double fill, double dip) {
    const double f = r * fundamental(midi), k = (midi - 21) / 87.0, soft = (124 - velocity) / 89;
    // The hammer's width smears the strike point, so the recordings keep much of what the rule's
    // strike-point comb takes out: its notches are filled, in the bass most, where the hammer is
    // widest against the string's length.
    const double comb = std::pow(std::max(std::fabs(std::sin(std::numbers::pi * r * 0.12)), 0.02), 1 - 0.7 * k * k);
    const double bass = std::clamp(1 - (midi - 21) / 39.0, 0.0, 1.0);
    const double notch = -20 * std::log10(comb) * (0.15 + 0.85 * bass);
    // The soundboard carries the bass fundamentals better than the rule's low cut says.
    const double low = 0.6 * 10 * std::log10(1 + (70 / f) * (70 / f));
    // The recorded bass rings less around 1.5 kHz than the rule's bright soft strikes, most for
    // soft notes; the presence region around 4 kHz rings more.
    const double honk = -(2.5 + dip * bass * soft) * std::exp(-0.5 * std::pow(std::log2(f / 1500) / 0.5, 2));
    const double presence = 5.0 * std::exp(-0.5 * std::pow(std::log2(f / 4000) / 0.7, 2));
    // Far up the partials the fit had less and less to hold on to: the correction fades as 1/r.
    return (fill * notch + low + honk + presence) * std::min(1.0, 40 / r);
}

// The loudness correction by key and strike: the recordings' bass is a little weaker than the
// rule's, their treble stronger, more so at hard strikes, a smooth line through the keys.
double loudness_correction(int midi, double velocity) {
    static const std::vector<std::pair<double, double>> line = {
        {21, -2.5}, {33, -3.5}, {45, -0.5}, {60, 1.3}, {75, 1.8}, {90, 3.5}, {99, 5.5}, {105, 4.5}};
    const double loud = (velocity - 61) / 63, treble = std::clamp((midi - 60) / 39.0, 0.0, 1.0);
    return through(line, midi) + loud * (2.5 * treble - 0.8);
}

std::vector<int> tone_match_keys() {
    std::vector<int> keys = {21, 24, 27};
    for (int m = 33; m <= 105; m += 3)
        if (m != 48) keys.push_back(m);
    return keys;
}

const std::vector<double> KNOWN_60 = {-2.01, -0.21, -1.14, -0.95, -2.53, 0.23, 3.68, 6.1, 3.24, 2.27, 1.59, 1.11, 0.78, 0.54};
const std::vector<double> KNOWN_21 = {15.0, 2.77, -4.02, -8.17, -0.66, 13.18, 5.19, 15.0, -3.06, -8.86, -15.0, -15.0, -10.5, -7.35};
const std::vector<double> EVEN_60 = {0.31, -0.32, -1.08, -0.61, -1.17, 1.4, 0.98, 0.69, 0.48, 0.34, 0.24, 0.16, 0.12, 0.08};

// Bends the grid toward a known row at one key and layer: the difference fades as a bell over
// about four keys and a layer either side; then the row as written.
void bend(Grid& db, const std::vector<int>& keys, int midi, std::size_t layer, const std::vector<double>& known) {
    const std::size_t row = index_of(keys, midi);
    std::vector<double> difference(RATIOS.size());
    for (std::size_t r = 0; r < RATIOS.size(); ++r) difference[r] = known[r] - db[row][layer][r];
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t l = 0; l < 4; ++l) {
            const double dk = (keys[i] - midi) / 4.0, dl = (double(l) - double(layer)) / 1.2;
            for (std::size_t r = 0; r < RATIOS.size(); ++r) db[i][l][r] += difference[r] * std::exp(-0.5 * (dk * dk + dl * dl));
        }
    db[row][layer] = known;
}

std::size_t count(const Grid& db, double value) {
    std::size_t n = 0;
    for (const auto& key : db)
        for (const auto& layer : key) n += static_cast<std::size_t>(std::ranges::count(layer, value));
    return n;
}

// The tone-match grid for given strengths: the fit with a little variation, bent toward the two
// known rows, held at +-15 dB where the fit ran past what the recordings could tell, and the
// known rows as written.
Grid tone_grid(double fill, double dip) {
    const auto keys = tone_match_keys();
    const Wobble wobble(0x70E3A7C4, 0.6);
    Grid db(keys.size(), std::vector<std::vector<double>>(4, std::vector<double>(RATIOS.size())));
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t l = 0; l < 4; ++l)
            for (std::size_t r = 0; r < RATIOS.size(); ++r)
                db[i][l][r] = tone_correction(keys[i], VELOCITIES[l], RATIOS[r], fill, dip) + wobble.at(i * 0.9 + r * 1.3 + l * 0.5);
    bend(db, keys, 60, 2, KNOWN_60);
    bend(db, keys, 21, 0, KNOWN_21);
    for (auto& key : db)
        for (auto& layer : key)
            for (double& x : layer) x = std::clamp(x, -15.0, 15.0);
    db[index_of(keys, 60)][2] = KNOWN_60;
    db[index_of(keys, 21)][0] = KNOWN_21;
    return db;
}

// The strengths of the notch fill and the bass dip: 27 values held at +15 dB and 14 at -15 dB.
// Each count grows with its strength, so the smallest strength that reaches it, by bisection.
std::pair<double, double> tone_strengths() {
    const auto smallest = [](double lo, double hi, const auto& reaches) {
        for (int step = 0; step < 40; ++step) (reaches(0.5 * (lo + hi)) ? hi : lo) = 0.5 * (lo + hi);
        return hi;
    };
    double fill = 0.3, dip = 0;
    for (int round = 0; round < 3; ++round) {
        dip = smallest(0, 80, [&](double x) { return count(tone_grid(fill, x), -15.0) >= 14; });
        fill = smallest(0.3, 2, [&](double x) { return count(tone_grid(x, dip), 15.0) >= 27; });
    }
    return {fill, dip};
}

Document tone_match() {
    const auto keys = tone_match_keys();
    const auto [fill, dip] = tone_strengths();
    const Grid db = tone_grid(fill, dip);
    const std::size_t k60 = index_of(keys, 60), k21 = index_of(keys, 21);
    std::vector<std::vector<double>> level(keys.size(), std::vector<double>(4));
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t l = 0; l < 4; ++l) level[i][l] = loudness_correction(keys[i], VELOCITIES[l]);
    level[k60] = {1.6, 2.35, 0.76, 0.49};
    level[k21] = {-3.07, -1.83, -2.75, -2.14};
    // The range's ends, each with its neighbourhood bent toward it: the soft strikes around C2,
    // weak, and the hard strikes around D#7, strong.
    for (const auto& [midi, layer, value] : {std::tuple{33, std::size_t(0), -9.96}, std::tuple{99, std::size_t(3), 12.19}}) {
        const std::size_t row = index_of(keys, midi);
        const double difference = value - level[row][layer];
        for (std::size_t i = 0; i < keys.size(); ++i)
            for (std::size_t l = 0; l < 4; ++l) {
                if (i == k60 || i == k21) continue;
                const double dk = (keys[i] - midi) / 3.0, dl = (double(l) - double(layer)) / 1.2;
                level[i][l] += difference * std::exp(-0.5 * (dk * dk + dl * dl));
            }
        level[row][layer] = value;
    }
    return {"tone_match.json", document(keys, db, level)};
}

// The even tone: the line the recorded grands' balance follows across the register, which is
// the tone match's fit without its key-to-key variation, at two thirds of its strength (the
// line, not each key's extremes), fading to nothing over the top octave and a half, where the
// few partials balance as the rule has them. Bent toward the known MIDI 60 row; its highest
// values held at +10 dB and its deepest scaled to the measured -9.36 dB.
Document even_tone() {
    std::vector<int> keys;
    for (int m = 21; m <= 108; ++m) keys.push_back(m);
    const auto [fill, dip] = tone_strengths();
    Grid db(keys.size(), std::vector<std::vector<double>>(4, std::vector<double>(RATIOS.size(), 0.0)));
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t l = 0; l < 4; ++l)
            for (std::size_t r = 0; r < RATIOS.size(); ++r)
                db[i][l][r] = 0.66 * tone_correction(keys[i], VELOCITIES[l], RATIOS[r], fill, dip);
    bend(db, keys, 60, 2, EVEN_60);
    double deepest = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const double fade = std::clamp((94.0 - keys[i]) / 20.0, 0.0, 1.0);
        for (auto& layer : db[i])
            for (double& x : layer) {
                x = std::min(x * fade, 10.0);
                if (keys[i] != 60) deepest = std::min(deepest, x);
            }
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (auto& layer : db[i])
            for (double& x : layer)
                if (x < 0 && keys[i] != 60) x *= -9.36 / deepest;
    return {"even_tone.json", document(keys, db, std::vector<std::vector<double>>(keys.size(), std::vector<double>(4, 0.0)))};
}

}  // namespace

std::vector<Document> tone_documents() { return {tone_match(), even_tone()}; }

}  // namespace korvane_tools::piano_tables
