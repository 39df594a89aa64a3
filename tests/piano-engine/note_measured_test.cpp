#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "piano_engine/model/build.hpp"
#include "piano_engine/model/note_work.hpp"
#include "piano_engine/params/params.hpp"
#include "piano_engine/ring/ring.hpp"
#include "piano_engine/voicing/voicing.hpp"

using namespace piano_engine;
using voicing::Measured;
using voicing::Voicing;

namespace {

namespace fs = std::filesystem;

std::string decay(double s, double p, double a) {
    return "{\"sigma_after\": " + std::to_string(s) + ", \"prompt_ratio\": " + std::to_string(p) + ", \"after_db\": " + std::to_string(a) + "}";
}

// A small grand: keys 60 and 64 with two partials; its top keys: both with the fundamental
// only; an every-key table with key 62 of its own; a ring table whose key 60 has a flat slope.
std::map<std::string, std::string> fixtures(const fs::path& dir) {
    fs::create_directories(dir);
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    };
    const std::string grand = R"({"velocities": [35, 124], "notes": {
        "60": {"freq": [261.6, 523.3], "amp_db": [[-10, -20], [-5, -15]],
               "decay": [[)" + decay(2, 3, -20) + "," + decay(4, 3, -25) + "], [" + decay(2.2, 3, -20) + "," + decay(4.4, 3, -25) + R"(]]},
        "64": {"freq": [329.6, 659.3], "amp_db": [[-12, -22], [-7, -17]],
               "decay": [[)" + decay(3, 4, -21) + "," + decay(5, 4, -26) + "], [" + decay(3.3, 4, -21) + "," + decay(5.5, 4, -26) + R"(]]}}})";
    const std::string top = R"({"velocities": [35, 124], "notes": {
        "60": {"freq": [261.6], "amp_db": [[-11], [-6]], "decay": [[)" + decay(3, 3, -20) + "], [" + decay(3.3, 3, -20) + R"(]]},
        "64": {"freq": [329.6], "amp_db": [[-13], [-8]], "decay": [[)" + decay(3, 3, -20) + "], [" + decay(3.3, 3, -20) + R"(]]}}})";
    const std::string every = R"({"velocities": [35, 124], "notes": {
        "62": {"freq": [293.7, 587.3], "amp_db": [[-30, -40], [-25, -35]],
               "decay": [[)" + decay(7, 2, -10) + "," + decay(8, 2, -10) + "], [" + decay(7.7, 2, -10) + "," + decay(8.8, 2, -10) + R"(]]}}})";
    std::string late, after;
    for (int k = 0; k < 88; ++k) {
        if (k > 0) late += ',', after += ',';
        late += k == 39 ? "[[0.0, -3.0], [0.0, -3.0]]" : "[[-1.0], [-1.0]]";
        after += k == 39 ? "[-6, -6]" : "[0, 0]";
    }
    return {{"BELMIRE_VOICING", write("grand.json", grand)},
            {"BELMIRE_VOICING_TOP", write("top.json", top)},
            {"BELMIRE_VOICING_EVERY", write("every.json", every)},
            {"BELMIRE_RING", write("ring.json", R"({"velocities": [35, 124], "late": [)" + late + R"(], "after": [)" + after + "]}")}};
}

// The measured partials of a strike of `note` at velocity 100 with these knobs.
struct Staged {
    std::unique_ptr<model::Model> model;
    std::vector<std::optional<Measured>> measured;
    std::vector<double> freq;
    double vc;
};
Staged measure(std::initializer_list<std::pair<const char*, double>> knobs, std::uint8_t note) {
    params::Params p;
    for (const auto& [name, value] : knobs) (void)p.set(name, value);
    Staged s;
    s.model = model::build_model(p, 48000, 1, std::nullopt, strands::Strands::build(1, 0, 0, 0, 0, 1, 1, 0, 0),
                                 voice::Voice::character(0, 0, 0, 0));
    const model::NoteLimits limits{4, 3, true};
    model::note::Work w(*s.model, limits);
    w.m = note;
    w.k = note - 21u;
    model::note::set_up(w, 100);
    model::note::level_and_shaping(w);
    model::note::strike_table(w);
    model::note::excitation_partials(w);
    model::note::measured_partials(w);
    s.measured = w.measured;
    for (const auto& e : w.excitation) s.freq.push_back(e.frequency);
    s.vc = w.vc;
    return s;
}

bool same(const std::optional<Measured>& a, const std::optional<Measured>& b) {
    if (!a || !b) return !a && !b;
    const auto near = [](double x, double y) { return std::fabs(x - y) <= 1e-12 * std::max(1.0, std::fabs(y)); };
    return near(a->amp_db, b->amp_db) && near(a->sigma_after, b->sigma_after) && near(a->prompt_ratio, b->prompt_ratio) &&
           near(a->after_db, b->after_db);
}

// Each case runs in a child process: the tables are read once per process, from the fixtures. A
// new run of this program ("threadsafe"), not a copy of a process whose earlier cases may have
// read them already; the case runs again in it up to here, writing and then removing its own
// fixtures.
template <class Body>
void with_fixtures(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path dir = fs::temp_directory_path() /
                         ("note-measured-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    const auto vars = fixtures(dir);
    EXPECT_EXIT(
        {
            for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
            const bool answer = body();
            fs::remove_all(dir);
            std::exit(answer ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    fs::remove_all(dir);
}

}  // namespace

TEST(NoteMeasured, EveryKeyRecordAlone) {
    with_fixtures([] {
        // between_keys 3 on a key the every-key table holds: that record only, no evening or top.
        const Staged s = measure({{"between_keys", 3}, {"even_keys", 0.5}, {"treble_fall", 1}, {"ring_model", 0}}, 62);
        const Voicing* every = Voicing::every_key();
        if (!every || s.measured.size() < 2) return false;
        const auto& rec = every->notes.front().second;
        for (std::size_t i = 0; i < 2; ++i) {
            const auto amp = Voicing::amp(rec.amp_db, every->velocities, s.vc, i + 1);
            const auto d = Voicing::decay_at(rec, every->velocities, s.vc, s.freq[i]);
            if (!amp || !d || !same(s.measured[i], Measured{*amp, d->sigma_after, d->prompt_ratio, d->after_db})) return false;
        }
        return true;
    });
}

TEST(NoteMeasured, NearestKeyBorrowedAtItsPitch) {
    with_fixtures([] {
        // Keys 60 and 64 are both two semitones away: the lower one lends its partials.
        const Staged s = measure({{"between_keys", 2}, {"even_keys", 0}, {"treble_fall", 0}, {"ring_model", 0}}, 62);
        const double g = std::exp2(2 / 12.0);
        for (std::size_t i = 0; i < 2; ++i) {
            auto want = Voicing::grand_clean()->partial(60, s.vc, i + 1, s.freq[i] / g);
            if (!want) return false;
            want->sigma_after *= g;
            if (!same(s.measured[i], want)) return false;
        }
        return true;
    });
}

TEST(NoteMeasured, EveningAndTopKeys) {
    with_fixtures([] {
        // even_keys 0 reads only the main table, 1 only the evened one.
        for (double e : {0.0, 1.0}) {
            const Staged s = measure({{"between_keys", 1}, {"even_keys", e}, {"treble_fall", 0}, {"ring_model", 0}}, 62);
            const Voicing* table = e == 0 ? Voicing::grand_clean() : Voicing::grand_clean_evened();
            for (std::size_t i = 0; i < 2; ++i)
                if (!same(s.measured[i], table->partial(62, s.vc, i + 1, s.freq[i]))) return false;
        }
        // treble_fall 0.5 takes the top record even where it is missing (partial 2 of key 60);
        // below 0.5 the main record stands in.
        const Staged half = measure({{"between_keys", 1}, {"even_keys", 0}, {"treble_fall", 0.5}, {"ring_model", 0}}, 60);
        const Staged less = measure({{"between_keys", 1}, {"even_keys", 0}, {"treble_fall", 0.4}, {"ring_model", 0}}, 60);
        return half.measured.size() >= 2 && half.measured[0] && !half.measured[1] &&
               same(less.measured[1], Voicing::grand_clean()->partial(60, less.vc, 2, less.freq[1]));
    });
}

TEST(NoteMeasured, RingModelFlatSlopeCountsAsAHundredthOfADecibel) {
    with_fixtures([] {
        const Staged plain = measure({{"between_keys", 1}, {"even_keys", 0}, {"treble_fall", 0}, {"ring_model", 0}}, 60);
        const Staged ringed = measure({{"between_keys", 1}, {"even_keys", 0}, {"treble_fall", 0}, {"ring_model", 1}}, 60);
        if (!plain.measured[0] || !ringed.measured[0]) return false;
        const Measured& p = *plain.measured[0];
        const Measured& r = *ringed.measured[0];
        const double prompt = p.sigma_after * p.prompt_ratio;
        const double late = std::min(prompt, 0.01 / 8.685889638065035);
        return std::fabs(r.sigma_after - late) < 1e-15 && std::fabs(r.sigma_after * r.prompt_ratio - prompt) < 1e-12 &&
               std::fabs(r.after_db - (p.after_db - 6)) < 1e-12 && r.amp_db == p.amp_db;
    });
}
