// The fitted measured documents, read through their accessors: shapes, key sets, layers, counts,
// telling values and ranges as the note model expects them, and the files equal to what the
// generator makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "piano_engine/embedded/tables.hpp"
#include "piano_engine/ping/ping.hpp"
#include "piano_engine/regulate/regulation.hpp"
#include "piano_engine/residual/residual.hpp"
#include "piano_engine/ring/ring.hpp"
#include "piano_engine/tonematch/tonematch.hpp"
#include "piano_engine/voicing/voicing.hpp"
#include "support/built_paths.hpp"

using namespace piano_engine;

namespace {

// Keys come out in the order the notes are stored, so comparing the result with a list checks the
// order and any duplicates as well as the set of keys.
std::vector<int> keys_of(const voicing::Voicing& v) {
    std::vector<int> out;
    for (const auto& [k, _] : v.notes) out.push_back(k);
    return out;
}

// Both ends are included and keys in `without` are left out: range_of(33, 105, 3, {48}) gives 33,
// 36, ..., 45, 51, ..., 105, which is 24 keys.
std::vector<int> range_of(int from, int to, int step, std::vector<int> without = {}) {
    std::vector<int> out;
    for (int m = from; m <= to; m += step)
        if (std::ranges::find(without, m) == without.end()) out.push_back(m);
    return out;
}

// Looks the key up by a linear search. A missing key records a failure but does not stop the test,
// so the first note is returned to keep the reference valid; the voicing must therefore hold at
// least one note.
const voicing::NoteData& note(const voicing::Voicing& v, int key) {
    for (const auto& [k, n] : v.notes)
        if (k == key) return n;
    ADD_FAILURE() << "no key " << key;
    return v.notes.front().second;
}

// Binary mode keeps line endings as they are on disk, which the byte-for-byte comparison with the
// generator's output depends on. A file that cannot be opened reads as an empty string.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives the document exactly as embedded, before a loader has changed it, so tests can parse it
// themselves and compare with what the accessors return. An unknown name records a failure and
// yields an empty text.
std::string embedded_text(const std::string& name) {
    for (const auto& f : embedded::tables::files())
        if (f.name == name) return std::string(f.bytes);
    ADD_FAILURE() << "no embedded " << name;
    return {};
}

// `present` counts placeholders too, so the real levels number present minus placeholders.
// `lowest` covers real levels only and starts at 0, so it stays 0 when none lies below that.
struct LevelCounts {
    std::size_t present = 0, placeholders = 0;
    double lowest = 0;
};

LevelCounts count_levels(const voicing::Voicing& v) {
    LevelCounts c;
    for (const auto& [k, n] : v.notes)
        for (const auto& row : n.amp_db)
            for (const auto& x : row)
                if (x) {
                    ++c.present;
                    // A level under -300 dB marks a placeholder, not a measurement. The grand's
                    // lie near -355 while the lowest level in the every-key table is about -88, so
                    // the threshold sits well clear of both.
                    if (*x < -300) ++c.placeholders;
                    else c.lowest = std::min(c.lowest, *x);
                }
    return c;
}

// Properties every voicing must have for its look-ups to behave.
void check_voicing(const voicing::Voicing& v, double top_hz, const std::vector<int>& exempt_keys = {}) {
    // An ASSERT that fails in here leaves only this function, and the calling test goes on. The
    // checks are therefore ordered so that sizes and presence are established before anything is
    // indexed or dereferenced.
    for (const auto& [key, n] : v.notes) {
        SCOPED_TRACE(testing::Message() << "key " << int(key));
        ASSERT_FALSE(n.freq.empty());
        const bool exempt = std::ranges::find(exempt_keys, key) != exempt_keys.end();
        for (std::size_t j = 1; j < n.freq.size(); ++j) {
            ASSERT_GT(n.freq[j], n.freq[j - 1]);
            if (!exempt) {
                // Partial j + 1 must lie at or above j + 1 times the first, as stiffness stretches
                // a string's partials upwards. For A0 the fourth is 108.95 against 4 x 27.19 =
                // 108.76; the third, 81.57, is exactly three times the first, so the tiny
                // tolerance absorbs rounding.
                ASSERT_GE(n.freq[j], double(j + 1) * n.freq[0] * (1 - 1e-9)) << j;
            }
        }
        EXPECT_LE(n.freq.back(), top_hz);
        ASSERT_EQ(n.amp_db.size(), v.velocities.size());
        ASSERT_EQ(n.decay.size(), v.velocities.size());
        for (std::size_t l = 0; l < v.velocities.size(); ++l) {
            ASSERT_EQ(n.amp_db[l].size(), n.freq.size());
            ASSERT_EQ(n.decay[l].size(), n.freq.size());
            for (std::size_t j = 0; j < n.freq.size(); ++j) {
                // A level and its decay come as a pair: both present or both absent. Checking this
                // first is what allows the level to be dereferenced below after only the decay has
                // been tested.
                ASSERT_EQ(n.amp_db[l][j].has_value(), n.decay[l][j].has_value());
                if (!n.decay[l][j]) continue;
                const auto& d = *n.decay[l][j];
                ASSERT_TRUE(std::isfinite(*n.amp_db[l][j]) && std::isfinite(d.after_db));
                // Later tests divide by `sigma_after` and take logarithms of it and of
                // `prompt_ratio`, so both must be above zero. A ratio of 1 is the lower bound, and
                // it is the value placeholders carry.
                ASSERT_GT(d.sigma_after, 0);
                ASSERT_GE(d.prompt_ratio, 1);
            }
        }
    }
}

// Median over keys and layers of each key's strongest (non-placeholder) partial.
double median_strongest(const voicing::Voicing& v) {
    // One peak is gathered per key and layer, and the upper of the two middle values is taken when
    // their number is even: the grand's 27 keys by 4 layers give 108 peaks, so index 54 is read.
    // There must be at least one row.
    std::vector<double> peaks;
    for (const auto& [k, n] : v.notes)
        for (const auto& row : n.amp_db) {
            // A row without a single real level keeps this floor and so pulls the median down
            // instead of being skipped.
            double peak = -1e9;
            for (const auto& x : row)
                if (x && *x > -300) peak = std::max(peak, *x);
            peaks.push_back(peak);
        }
    std::ranges::sort(peaks);
    return peaks[peaks.size() / 2];
}

}  // namespace

// The generator program, run into a fresh folder, writes exactly the committed documents.
TEST(FittedTables, GeneratorWritesTheCommittedFiles) {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string. A folder of
    // its own means the listing below can hold nothing but what the generator wrote.
    std::string dir_template = testing::TempDir() + "piano_tables_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
    const std::filesystem::path out = dir_template;
    // The single quotes keep a path with spaces together as one argument for the shell.
    const std::string command = std::string("'") + MAKE_PIANO_TABLES + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    // The order in which a directory is listed is unspecified, so the names are sorted before two
    // folders are compared.
    const auto names_in = [](const std::filesystem::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
        std::ranges::sort(names);
        return names;
    };
    const std::filesystem::path data = std::filesystem::path(KORVANE_SOURCE_DIR) / "data" / "piano";
    const auto names = names_in(out);
    EXPECT_EQ(names.size(), 19u);
    // Comparing the full lists catches a document that is made but not committed as well as one
    // that is committed but no longer made.
    EXPECT_EQ(names, names_in(data));
    ASSERT_EQ(embedded::tables::files().size(), 19u);
    for (const auto& name : names) {
        // The texts are compared inside EXPECT_TRUE, so a mismatch prints the file's name and the
        // command to run and not two whole documents.
        const std::string made = read_text(out / name);
        EXPECT_TRUE(made == read_text(data / name)) << name << " differs from the generator: run build/ci/tools/make_piano_tables data/piano";
        EXPECT_NE(made.find("Fitted by tools/piano-tables"), std::string::npos) << name;
    }
    // Reached when no ASSERT above has ended the test; after a failed EXPECT the folder is still
    // removed.
    std::filesystem::remove_all(out);
}

// Values are compared with exact equality, not a tolerance. This works as long as the document's
// decimals parse to the same doubles as the literals here, so a changed last digit in the document
// fails the test.
TEST(FittedTables, GrandVoicing) {
    const auto* v = voicing::Voicing::grand();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->velocities, (std::vector<double>{35, 61, 91, 124}));
    // The measured keys lie a minor third apart from 21 to 105, with 30 and 48 missing, which
    // makes 27 keys.
    auto expected = range_of(33, 105, 3, {48});
    expected.insert(expected.begin(), {21, 24, 27});
    EXPECT_EQ(keys_of(*v), expected);
    for (auto [key, count] : {std::pair{21, 115}, {24, 122}, {60, 31}, {81, 9}, {105, 3}})
        EXPECT_EQ(note(*v, key).freq.size(), std::size_t(count)) << key;
    const auto& a0 = note(*v, 21);
    EXPECT_EQ(std::vector<double>(a0.freq.begin(), a0.freq.begin() + 4), (std::vector<double>{27.19, 54.38, 81.57, 108.95}));
    EXPECT_EQ(a0.amp_db[0][0], -25.74);
    EXPECT_EQ(a0.amp_db[0][1], -28.71);
    EXPECT_EQ(a0.amp_db[0][2], -6.85);
    EXPECT_EQ(a0.amp_db[0][3], 4.74);
    // The fields are `sigma_after`, `prompt_ratio` and `after_db`, in that order.
    EXPECT_EQ(*a0.decay[0][0], (voicing::Decay{0.0587, 67.646, -7.55}));
    // The third partial, 10686.95, is under 3 x 3593.99 = 10781.97, while the second, 7342.07,
    // clears 2 x 3593.99 = 7187.98.
    EXPECT_EQ(note(*v, 105).freq, (std::vector<double>{3593.99, 7342.07, 10686.95}));
    const LevelCounts c = count_levels(*v);
    // The total includes the placeholders, so 2654 - 116 = 2538 levels are real.
    EXPECT_EQ(c.present, 2654u);
    EXPECT_EQ(c.placeholders, 116u);
    for (const auto& [k, n] : v->notes)
        for (std::size_t l = 0; l < n.amp_db.size(); ++l)
            for (std::size_t j = 0; j < n.amp_db[l].size(); ++j)
                if (n.amp_db[l][j] && *n.amp_db[l][j] < -300) {
                    EXPECT_NEAR(*n.amp_db[l][j], -355, 1);
                    // Placeholders share one fixed decay, which says nothing about the string.
                    // That is why the comparison with the ring table further down leaves them out.
                    EXPECT_EQ(*n.decay[l][j], (voicing::Decay{0.0253, 1, 0}));
                }
    // Key 105's written row has its third partial under three times the first.
    check_voicing(*v, 12300, {105});
    const double median = median_strongest(*v);
    EXPECT_GE(median, -4);
    EXPECT_LE(median, 0);
    // Shows that some key really reaches close to the 12300 Hz limit checked above; without it, a
    // table cut off far lower would pass too.
    bool above_12k = false;
    for (const auto& [k, n] : v->notes) above_12k |= n.freq.back() > 12000;
    EXPECT_TRUE(above_12k);
}

TEST(FittedTables, TopAndEveryKeyVoicings) {
    const auto* top = voicing::Voicing::grand_top();
    ASSERT_NE(top, nullptr);
    const auto& k81 = note(*top, 81);
    EXPECT_EQ(k81.amp_db[2][0], -0.45);
    EXPECT_EQ(k81.amp_db[2][1], -8.94);
    EXPECT_EQ(k81.amp_db[2][2], -39.23);

    // Parsed straight from the embedded text, so this tells what the document itself contains,
    // whatever the accessor makes of it.
    const auto raw_top = voicing::Voicing::parse_with(embedded_text("voicing_top.json"));
    ASSERT_TRUE(raw_top.has_value());
    EXPECT_GT(count_levels(*raw_top).placeholders, 0u);

    const auto* every = voicing::Voicing::every_key();
    ASSERT_NE(every, nullptr);
    EXPECT_EQ(keys_of(*every), range_of(21, 80, 1));
    for (auto [key, count] : {std::pair{21, 135}, {23, 343}, {60, 44}, {80, 13}})
        EXPECT_EQ(note(*every, key).freq.size(), std::size_t(count)) << key;
    const LevelCounts c = count_levels(*every);
    EXPECT_EQ(c.placeholders, 0u);
    // With no placeholders and a start value of 0, `lowest` is the true minimum over the whole
    // table.
    EXPECT_NEAR(c.lowest, -88, 0.5);
    check_voicing(*every, 12300);

    // The top document's keys replace the main's from MIDI 81 up.
    const auto* main_top = voicing::Voicing::grand_top();
    std::vector<int> top_keys;
    for (int k : keys_of(*main_top))
        if (k >= 81) top_keys.push_back(k);
    EXPECT_EQ(top_keys, range_of(81, 105, 3));
    for (int k : top_keys) {
        const std::size_t n = note(*main_top, k).freq.size();
        EXPECT_GE(n, 3u);
        EXPECT_LE(n, 10u);
    }
    check_voicing(*main_top, 12300, {105});
}

TEST(FittedTables, GuitarVoicings) {
    // `counts` pairs a key with the number of partials expected there; only a few keys are
    // sampled, while `keys` and `velocities` must match in full.
    struct Case {
        const char* name;
        std::vector<double> velocities;
        std::vector<int> keys;
        std::vector<std::pair<int, int>> counts;
    };
    const Case cases[] = {
        {"steel", {100}, range_of(40, 84, 1, {68}), {{40, 180}, {64, 37}, {84, 8}}},
        {"nylon", {40, 60, 80, 100, 120},
         {40, 42, 44, 45, 47, 49, 50, 52, 54, 55, 57, 59, 61, 63, 64, 66, 68, 69, 71, 73, 75, 76, 78, 79, 80, 81, 82},
         {{40, 57}, {64, 36}, {82, 12}}},
        {"electric", {100}, range_of(40, 86, 1), {{40, 180}, {64, 37}, {86, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* v = voicing::Voicing::guitar(c.name);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->velocities, c.velocities);
        EXPECT_EQ(keys_of(*v), c.keys);
        for (auto [key, count] : c.counts) EXPECT_EQ(note(*v, key).freq.size(), std::size_t(count)) << key;
        EXPECT_EQ(count_levels(*v).placeholders, 0u);  // removed on load
        // Parsing the same document without the accessor shows that the zero above comes from the
        // loading step and not from a document that had no placeholders to begin with.
        const auto raw = voicing::Voicing::parse_with(embedded_text(std::string("guitar_") + c.name + ".json"));
        ASSERT_TRUE(raw.has_value());
        EXPECT_GT(count_levels(*raw).placeholders, 0u);  // but written in the document
        // The guitars' low strings keep their 180 partials above 12.3 kHz (see the report).
        check_voicing(*v, 15000);
    }
}

TEST(FittedTables, RegulationStrikeAndTopLevel) {
    const auto* r = regulate::Regulation::built_in();
    const auto* s = regulate::Regulation::strike();
    const auto* t = regulate::Regulation::top_level();
    const auto* e = regulate::Regulation::strike_evened();
    ASSERT_TRUE(r && s && t && e);
    // The tables hold 88 rows, one per piano key from MIDI 21, so row 0 is key 21, row 39 is key
    // 60 and row 87 is key 108. Columns follow `velocities`.
    EXPECT_EQ(r->velocities, (std::vector<double>{20, 35, 50, 62, 74, 86, 98, 110, 124}));
    EXPECT_EQ(r->db[0], (std::vector<double>{0.9, 0.89, 1.36, 1.39, 1.34, 1.27, 1.14, 1.09, 1.11}));
    EXPECT_EQ(r->db[39], (std::vector<double>{0.72, 0.82, 1.34, 0.98, 1.77, 0.9, 1.22, 0.91, 1.53}));
    EXPECT_EQ(r->db[87], (std::vector<double>{0.35, 0.46, 0.48, 0.24, -0.07, -0.26, -1.54, -1.62, -1.54}));
    EXPECT_EQ(s->velocities, (std::vector<double>{35, 50, 62, 74, 86, 98, 112}));
    EXPECT_EQ(s->db[0], (std::vector<double>{5.87, 4.42, 4.46, 2.7, 4.26, 4.34, 2.95}));
    EXPECT_EQ(s->db[39], (std::vector<double>{0.85, 0.75, 1.33, 1.81, 1.75, 0.92, 1.0}));
    EXPECT_EQ(s->db[72], (std::vector<double>{3.65, 14.67, 24.0, 15.78, 0.15, 0.08, 4.08}));
    EXPECT_EQ(t->velocities, (std::vector<double>{35, 62, 86, 112}));
    EXPECT_EQ(t->db[58], (std::vector<double>{0.96, 1.08, 1.24, 1.31}));
    EXPECT_EQ(t->db[60], (std::vector<double>{3.25, 3.68, 2.93, 3.25}));
    EXPECT_EQ(t->db[87], (std::vector<double>{-0.97, 1.71, 1.69, 1.86}));

    // Smallest and largest value from row `from` upwards. The start row lets the top-level table
    // be measured without its lower rows, which are all zero.
    const auto range = [](const regulate::Regulation& x, std::size_t from = 0) {
        double lo = 1e9, hi = -1e9;
        for (std::size_t k = from; k < x.db.size(); ++k)
            for (double v : x.db[k]) lo = std::min(lo, v), hi = std::max(hi, v);
        return std::pair{lo, hi};
    };
    EXPECT_EQ(range(*r), (std::pair{-4.26, 7.17}));
    EXPECT_EQ(range(*s), (std::pair{-5.8, 24.0}));
    EXPECT_EQ(range(*t, 58), (std::pair{-0.97, 4.77}));
    // Rows 0 to 57 are keys 21 to 78, where this table must make no correction at all, hence the
    // exact comparison with zero.
    for (std::size_t k = 0; k < 58; ++k)
        for (double v : t->db[k]) EXPECT_EQ(v, 0.0);
    for (std::size_t j = 0; j < r->velocities.size(); ++j) {
        double sum = 0, strike_sum = 0;
        for (std::size_t k = 0; k < 88; ++k) sum += r->db[k][j];
        // The mean over the 88 keys stays near zero at each velocity, so the table moves keys
        // against each other without shifting the overall level.
        EXPECT_NEAR(sum / 88, 0, 0.05) << j;
        // The strike table has seven velocities against the regulation's nine, so the last two
        // columns are skipped to keep the index within its rows.
        if (j >= s->velocities.size()) continue;
        for (std::size_t k = 0; k < 88; ++k) strike_sum += s->db[k][j];
        EXPECT_GE(strike_sum / 88, 5.2 - 1e-9);
        EXPECT_LE(strike_sum / 88, 6.1 + 1e-9);
    }
    // Key 93 is row 72, where the strike table itself reads 24.0 at velocity 62, its greatest
    // value. The evened table brings that outlier down to about 8.46.
    EXPECT_NEAR(e->db_at(93, 62), 8.4633, 1e-4);
}

TEST(FittedTables, RingAndRingTone) {
    const auto* r = ring::RingTable::grands();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->velocities, (std::vector<double>{50, 91}));
    ASSERT_EQ(r->after.size(), 88u);
    double lo = 0, hi = -1e9, after_lo = 1e9, after_hi = -1e9;
    for (std::size_t k = 0; k < 88; ++k) {
        ASSERT_EQ(r->late[k].size(), 2u);
        // Both velocity layers hold the same slopes, so a slope does not depend on how hard the
        // key was struck. The comparison with the voicing's decays relies on this when it reads
        // velocity 50 for all layers.
        EXPECT_EQ(r->late[k][0], r->late[k][1]);
        ASSERT_EQ(r->late[k][0].size(), 12u);
        // Counts the partials that have a slope. Below row 50 all twelve do, from row 50 (key 71)
        // some are missing, and from row 74 (key 95) at most three are left.
        std::size_t present = 0;
        for (const auto& s : r->late[k][0])
            if (s) ++present, lo = std::min(lo, *s), hi = std::max(hi, *s);
        if (k < 50) {
            EXPECT_EQ(present, 12u) << k;
        }
        if (k >= 50) {
            EXPECT_LT(present, 12u) << k;
        }
        if (k >= 74) {
            EXPECT_LE(present, 3u) << k;
        }
        for (double a : r->after[k]) {
            after_lo = std::min(after_lo, a), after_hi = std::max(after_hi, a);
            if (k >= 66) {
                EXPECT_EQ(a, 0.0);
            }
        }
    }
    EXPECT_EQ(lo, -64.618);
    EXPECT_EQ(hi, -0.341);
    EXPECT_EQ(after_lo, -24.56);
    EXPECT_EQ(after_hi, 10.0);
    EXPECT_EQ(*r->late_slope(21, 50, 0), -0.481);
    EXPECT_EQ(*r->late_slope(60, 91, 1), -1.257);
    EXPECT_EQ(*r->late_slope(84, 70, 3), -9.194);
    // Partials are numbered from zero here, so index 2 is the third. It is the last one key 108
    // has, and index 3 gives an empty result, not zero.
    EXPECT_EQ(*r->late_slope(108, 50, 2), -59.085);
    EXPECT_FALSE(r->late_slope(108, 50, 3));
    EXPECT_EQ(r->after_db(60, 50), -6.64);
    EXPECT_EQ(r->after_db(84, 91), -7.87);

    const auto* t = ring::RingTone::table();
    ASSERT_NE(t, nullptr);
    for (std::size_t k = 0; k < 88; ++k) {
        // The first partial is never corrected. Corrections are allowed only in rows 56 to 80,
        // keys 77 to 101, and there only for indices 1 to 6.
        EXPECT_EQ(t->partials[k][0], 0.0);
        for (std::size_t p = 0; p < t->partials[k].size(); ++p)
            if (k < 56 || k > 80 || p > 6) {
                EXPECT_EQ(t->partials[k][p], 0.0) << k << "/" << p;
            }
    }
    EXPECT_EQ(t->partials[56], (std::vector<double>{0, -2.49, -5.06, 0, 0, -9.42, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(t->correction_db(80, 4), -37.64);
    EXPECT_EQ(t->correction_db(101, 1), -2.48);
}

TEST(FittedTables, Ping) {
    const auto* p = ping::Ping::grand();
    ASSERT_NE(p, nullptr);
    std::vector<int> keys;
    for (const auto& [k, _] : p->notes) keys.push_back(k);
    EXPECT_EQ(keys, range_of(33, 90, 3, {48}));
    std::size_t present = 0, at_limit = 0;
    double level_lo = 0, level_hi = -1e9, time_lo = 1e9, time_hi = 0;
    for (const auto& [k, layers] : p->notes)
        for (const auto& layer : layers)
            for (const auto& cell : layer)
                if (cell) {
                    ++present;
                    // The comparison adds 1 when true. 1.5 is also the greatest time in the table,
                    // so this counts the cells that sit at the limit: 47 of 105.
                    at_limit += (*cell)[1] == 1.5;
                    level_lo = std::min(level_lo, (*cell)[0]), level_hi = std::max(level_hi, (*cell)[0]);
                    time_lo = std::min(time_lo, (*cell)[1]), time_hi = std::max(time_hi, (*cell)[1]);
                }
    EXPECT_EQ(present, 105u);
    EXPECT_EQ(at_limit, 47u);
    EXPECT_EQ(std::pair(level_lo, level_hi), std::pair(-72.8, -10.0));
    EXPECT_EQ(std::pair(time_lo, time_hi), std::pair(0.194, 1.5));
    // Searches by the first member of each pair. The result is dereferenced without a check, which
    // is sound because 54 is in the key list compared above; index 3 selects the fourth layer.
    const auto& k54 = std::ranges::find(p->notes, 54, &std::pair<std::uint8_t, ping::Layers>::first)->second[3];
    const std::vector<std::optional<ping::Cell>> expected = {
        ping::Cell{-10.0, 1.5}, ping::Cell{-14.3, 1.5}, ping::Cell{-21.4, 1.5}, ping::Cell{-29.3, 0.936},
        ping::Cell{-45.9, 0.422}};
    EXPECT_EQ(k54, expected);
}

TEST(FittedTables, ToneMatchAndEvenTone) {
    const auto* m = tonematch::ToneMatch::grand();
    const auto* e = tonematch::ToneMatch::even();
    ASSERT_TRUE(m && e);
    const std::vector<double> ratios = {1, 2, 3, 4, 5.5, 8, 11.5, 16.5, 23.5, 33, 46.5, 66, 94, 135};
    EXPECT_EQ(m->ratios, ratios);
    EXPECT_EQ(e->ratios, ratios);
    EXPECT_EQ(m->velocities, (std::vector<double>{35, 61, 91, 124}));
    auto keys = range_of(33, 105, 3, {48});
    keys.insert(keys.begin(), {21, 24, 27});
    EXPECT_EQ(m->keys, std::vector<double>(keys.begin(), keys.end()));
    // Keys are not evenly spaced, so the row is searched for: key 60 is at index 11. The tables
    // are then read as db[key][layer][ratio] and level[key][layer].
    const auto r60 = std::ranges::find(m->keys, 60.0) - m->keys.begin();
    EXPECT_EQ(m->db[std::size_t(r60)][2], (std::vector<double>{-2.01, -0.21, -1.14, -0.95, -2.53, 0.23, 3.68, 6.1, 3.24, 2.27, 1.59, 1.11, 0.78, 0.54}));
    EXPECT_EQ(m->level[std::size_t(r60)], (std::vector<double>{1.6, 2.35, 0.76, 0.49}));
    EXPECT_EQ(m->db[0][0], (std::vector<double>{15.0, 2.77, -4.02, -8.17, -0.66, 13.18, 5.19, 15.0, -3.06, -8.86, -15.0, -15.0, -10.5, -7.35}));
    EXPECT_EQ(m->level[0], (std::vector<double>{-3.07, -1.83, -2.75, -2.14}));
    int high = 0, low = 0;
    double lo = 0, hi = 0, level_lo = 0, level_hi = 0;
    // Counts the values resting exactly on the limits of 15 and -15 dB. The row for key 21 at the
    // softest layer alone has two of each. The separate `level` values are tracked on their own.
    for (const auto& key : m->db)
        for (const auto& layer : key)
            for (double x : layer) high += x == 15.0, low += x == -15.0, lo = std::min(lo, x), hi = std::max(hi, x);
    for (const auto& row : m->level)
        for (double x : row) level_lo = std::min(level_lo, x), level_hi = std::max(level_hi, x);
    EXPECT_EQ(high, 27);
    EXPECT_EQ(low, 14);
    EXPECT_EQ(std::pair(lo, hi), std::pair(-15.0, 15.0));
    EXPECT_EQ(std::pair(level_lo, level_hi), std::pair(-9.96, 12.19));

    // This table has a row for each key from 21 to 108, so a row is simply the key minus 21 and
    // needs no search: row 39 below is key 60.
    EXPECT_EQ(e->keys, [] {
        const auto k = range_of(21, 108, 1);
        return std::vector<double>(k.begin(), k.end());
    }());
    EXPECT_EQ(e->db[39][2], (std::vector<double>{0.31, -0.32, -1.08, -0.61, -1.17, 1.4, 0.98, 0.69, 0.48, 0.34, 0.24, 0.16, 0.12, 0.08}));
    double even_lo = 0, even_hi = 0;
    for (std::size_t k = 0; k < 88; ++k) {
        for (const auto& layer : e->db[k])
            for (double x : layer) {
                even_lo = std::min(even_lo, x), even_hi = std::max(even_hi, x);
                // From key 94 up the table leaves the tone alone. Its `level` part is zero for all
                // keys, so only the balance between partials is changed.
                if (k + 21 >= 94) {
                    EXPECT_EQ(x, 0.0);
                }
            }
        for (double x : e->level[k]) EXPECT_EQ(x, 0.0);
    }
    EXPECT_EQ(std::pair(even_lo, even_hi), std::pair(-9.36, 10.0));
    for (const auto& f : embedded::tables::files())
        if (f.name == "ping.json" || f.name == "tone_match.json" || f.name == "even_tone.json") {
            // These documents end in a carriage return and line feed, so the embedded bytes must
            // not have had their line endings converted.
            EXPECT_TRUE(f.bytes.ends_with("}\r\n")) << f.name;
        }
}

TEST(FittedTables, ResidualsAndThumps) {
    const auto* piano = residual::Residual::grand();
    ASSERT_NE(piano, nullptr);
    EXPECT_EQ(piano->velocities, (std::vector<double>{29, 40, 50, 61, 75, 91, 107, 124}));
    std::vector<int> notes;
    for (const auto& [k, _] : piano->notes) notes.push_back(k);
    // The grid is that of the grand's voicing with 30 and 48 missing, 27 keys in all.
    EXPECT_EQ(notes, range_of(21, 105, 3, {30, 48}));
    const auto e60 = piano->envelopes(60, 75);
    EXPECT_EQ(e60[0], (residual::BandEnvelope{-15.24, 0.035, -72.4, 0}));
    EXPECT_EQ(e60[20], (residual::BandEnvelope{-75.67, 0.0125, -83.3, -2.8}));
    EXPECT_FALSE(piano->envelopes(21, 29)[0]);  // soft bass notes' low bands were not measured
    EXPECT_TRUE(piano->envelopes(21, 124)[0]);

    const auto* nylon = residual::Residual::guitar("nylon");
    const auto* steel = residual::Residual::guitar("steel");
    ASSERT_TRUE(nylon && steel);
    EXPECT_EQ(nylon->notes.size(), 27u);
    EXPECT_EQ(steel->notes.size(), 19u);
    for (const auto* g : {nylon, steel})
        for (const auto& [k, rows] : g->notes) EXPECT_EQ(rows, g->notes.front().second);  // one pick shape

    const auto* tn = residual::body_thump("nylon");
    const auto* ts = residual::body_thump("steel");
    ASSERT_TRUE(tn && ts);
    EXPECT_EQ(tn->velocities, (std::vector<double>{40, 60, 80, 100, 120}));
    ASSERT_EQ(tn->rows.size(), 27u);
    double lo = 0, hi = -1e9;
    for (std::size_t i = 0; i < tn->rows.size(); ++i)
        for (const auto& x : tn->rows[i].second) {
            // The first five rows have no value in any column, and the later rows have one in
            // every column. That is why the exact rows checked below begin at index 5.
            EXPECT_EQ(x.has_value(), i >= 5) << int(tn->rows[i].first);
            if (x) lo = std::min(lo, *x), hi = std::max(hi, *x);
        }
    EXPECT_EQ(std::pair(lo, hi), std::pair(-17.78, 13.75));
    EXPECT_EQ(tn->rows[5].second.front(), -16.87);
    EXPECT_EQ(tn->rows[5].second.back(), -15.88);
    EXPECT_EQ(*tn->level_db(79, 100), 3.87);
    EXPECT_EQ(ts->velocities, std::vector<double>{100});
    ASSERT_EQ(ts->rows.size(), 19u);
    double slo = 0, shi = -1e9;
    for (const auto& [k, row] : ts->rows) slo = std::min(slo, *row[0]), shi = std::max(shi, *row[0]);
    EXPECT_EQ(std::pair(slo, shi), std::pair(-8.01, 0.95));
    // The steel table has only velocity 100, yet a request at velocity 30 still gets a level.
    EXPECT_EQ(*ts->level_db(69, 30), 0.26);
}

// The ring's slopes and the grand's slow-stage rates come from one fit, so where both tables
// have a partial they tell the same ring (apart from their small independent variation).
TEST(FittedTables, RingAndVoicingDecaysAgree) {
    const auto* v = voicing::Voicing::grand();
    const auto* r = ring::RingTable::grands();
    ASSERT_TRUE(v && r);
    std::size_t compared = 0;
    for (const auto& [key, n] : v->notes)
        for (std::size_t p = 0; p < 12 && p < n.freq.size(); ++p) {
            // Partials beyond the ring table's reach have no slope and are passed over; the count
            // at the end makes sure this does not leave the test with little to compare.
            const auto slope = r->late_slope(key, 50, p);
            if (!slope) continue;
            for (std::size_t l = 0; l < n.decay.size(); ++l) {
                if (!n.decay[l][p] || *n.amp_db[l][p] < -300) continue;
                // Turns a slope in dB per second into an exponential decay rate by dividing by 20
                // / ln 10, about 8.686. Key 21's first partial has slope -0.481, so its rate is
                // 0.0554.
                const double ring_rate = -*slope / 8.685889638065035;
                // The logarithm treats too fast and too slow alike: 0.1 allows a ratio from about
                // 0.905 to 1.105. For key 21 the voicing has 0.0587 against 0.0554, a logarithm of
                // about 0.058.
                EXPECT_NEAR(std::log(n.decay[l][p]->sigma_after / ring_rate), 0, 0.1) << int(key) << " partial " << p + 1;
                ++compared;
            }
        }
    EXPECT_GT(compared, 800u);
}

// A grand's low bass loses its upper partials first (a recording rings 22 s on the first partial
// and 10 s on the fifth at E1), and from the tenor to the high treble the first partial rings
// on: its prompt fall is short and shallow next to its neighbours'.
TEST(FittedTables, BassUpperPartialsDieFirstAndTheTenorsFirstPartialRingsOn) {
    const auto* r = ring::RingTable::grands();
    ASSERT_NE(r, nullptr);
    const double first = *r->late_slope(28, 50, 0);
    // Slopes are negative, so a smaller value is a faster decay: each of the first nine partials
    // must die sooner than the one below it.
    for (std::size_t p = 1; p < 9; ++p) EXPECT_LT(*r->late_slope(28, 50, p), *r->late_slope(28, 50, p - 1)) << "partial " << p + 1;
    // The fifth partial must fall more than three times as fast as the first.
    EXPECT_LT(*r->late_slope(28, 50, 4), 3 * first);

    const auto* v = voicing::Voicing::grand();
    ASSERT_NE(v, nullptr);
    for (int key : {54, 63, 75, 87})
        for (std::size_t l = 0; l < v->velocities.size(); ++l) {
            // Both partials must be present in all layers of the chosen keys, since they are
            // dereferenced without a check.
            const auto &one = *note(*v, key).decay[l][0], &two = *note(*v, key).decay[l][1];
            EXPECT_LT(one.prompt_ratio, 0.5 * two.prompt_ratio) << key << " layer " << l;
            EXPECT_GT(one.after_db, two.after_db + 4) << key << " layer " << l;
        }
}

// Every key of the lower range is measured, so a fault in the fit shows as a jump from one key
// to the next: the first partials' levels and decays move by small steps only.
TEST(FittedTables, EveryKeyVoicingMovesSmoothlyAlongTheKeys) {
    const auto* v = voicing::Voicing::every_key();
    ASSERT_NE(v, nullptr);
    // Starts at 1 so that each note is compared with the one before it. The keys run from 21 to 80
    // without a gap, so neighbours in the list are a semitone apart.
    for (std::size_t i = 1; i < v->notes.size(); ++i) {
        const auto& a = v->notes[i - 1].second;
        const auto& b = v->notes[i].second;
        SCOPED_TRACE(testing::Message() << "key " << int(v->notes[i].first));
        for (std::size_t l = 0; l < v->velocities.size(); ++l)
            for (std::size_t p = 0; p < 3; ++p) {
                const auto &da = *a.decay[l][p], &db = *b.decay[l][p];
                EXPECT_LT(std::fabs(*b.amp_db[l][p] - *a.amp_db[l][p]), 3.0);
                // Rates and ratios are compared by their logarithm, so the limit is a proportion:
                // 0.25 lets a value change by a factor between about 0.78 and 1.28 from key to
                // key. Levels are already in dB and are compared by difference.
                EXPECT_LT(std::fabs(std::log(db.sigma_after / da.sigma_after)), 0.25);
                EXPECT_LT(std::fabs(std::log(db.prompt_ratio / da.prompt_ratio)), 0.25);
                EXPECT_LT(std::fabs(db.after_db - da.after_db), 1.5);
            }
    }
}
