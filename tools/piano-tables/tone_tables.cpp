// Tone-match and even-tone tables.
#include <algorithm>
#include <map>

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

Document tone_match() {
    std::vector<int> keys = {21, 24, 27};
    for (int m = 33; m <= 105; m += 3)
        if (m != 48) keys.push_back(m);
    const Wobble wobble(0x70E3A7C4, 7.0), loud(0x70E3A7C5, 4.0);
    Grid db(keys.size(), std::vector<std::vector<double>>(4, std::vector<double>(RATIOS.size())));
    std::vector<std::vector<double>> level(keys.size(), std::vector<double>(4));
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t l = 0; l < 4; ++l) {
            for (std::size_t r = 0; r < RATIOS.size(); ++r)
                db[i][l][r] = std::clamp(wobble.at(keys[i] * 0.35 + std::log(RATIOS[r]) * 2.4 + l * 0.6), -12.0, 12.0);
            level[i][l] = 1.0 + loud.at(keys[i] * 0.4 + l * 1.1);
        }
    const std::size_t k60 = index_of(keys, 60), k21 = index_of(keys, 21);
    db[k60][2] = {-2.01, -0.21, -1.14, -0.95, -2.53, 0.23, 3.68, 6.1, 3.24, 2.27, 1.59, 1.11, 0.78, 0.54};
    db[k21][0] = {15.0, 2.77, -4.02, -8.17, -0.66, 13.18, 5.19, 15.0, -3.06, -8.86, -15.0, -15.0, -10.5, -7.35};
    level[k60] = {1.6, 2.35, 0.76, 0.49};
    level[k21] = {-3.07, -1.83, -2.75, -2.14};
    level[index_of(keys, 33)][0] = -9.96;
    level[index_of(keys, 99)][3] = 12.19;
    // The fit held at ±15 dB where the recordings had too little to fit: 27 values at the top
    // end and 14 at the bottom, the two of each in the MIDI 21 row among them.
    int high = 2, low = 2;
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t l = 0; l < 4; ++l) {
            if (i == k60 || i == k21) continue;
            const bool bass = keys[i] < 45;
            // The extreme ratios of the outer keys, where the partials were few and weak.
            std::vector<double>& row = db[i][l];
            if (bass && high < 27 && l != 2) row[RATIOS.size() - 1 - l] = 15.0, ++high;
            if (!bass && keys[i] > 90 && low < 14) row[RATIOS.size() - 1] = -15.0, ++low;
        }
    for (std::size_t i = 0; high < 27 && i < keys.size(); ++i)
        if (i != k60 && i != k21 && keys[i] > 50) db[i][1][0] = 15.0, ++high;
    return {"tone_match.json", document(keys, db, level)};
}

Document even_tone() {
    std::vector<int> keys;
    for (int m = 21; m <= 108; ++m) keys.push_back(m);
    Grid db(keys.size(), std::vector<std::vector<double>>(4, std::vector<double>(RATIOS.size(), 0.0)));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] >= 94) continue;
        // The line the grands' balance follows: the low partials' balance swings with the
        // register and the upper ones fade toward 0 as the ratio grows; the treble goes flat.
        const double fade = std::clamp((94.0 - keys[i]) / 20.0, 0.0, 1.0);
        for (std::size_t l = 0; l < 4; ++l)
            for (std::size_t r = 0; r < RATIOS.size(); ++r) {
                const double x = std::log(RATIOS[r]);
                db[i][l][r] = fade * (1.4 * std::exp(-x * 0.55) * std::cos(x * 2.1 + keys[i] * 0.11 + l * 0.2) +
                                      0.6 * std::sin(keys[i] * 0.07 + x));
            }
    }
    db[60 - 21][2] = {0.31, -0.32, -1.08, -0.61, -1.17, 1.4, 0.98, 0.69, 0.48, 0.34, 0.24, 0.16, 0.12, 0.08};
    db[22 - 21][0][5] = -9.36;
    db[26 - 21][3][3] = 10.0;
    return {"even_tone.json", document(keys, db, std::vector<std::vector<double>>(keys.size(), std::vector<double>(4, 0.0)))};
}

}  // namespace

std::vector<Document> tone_documents() { return {tone_match(), even_tone()}; }

}  // namespace korvane_tools::piano_tables
