// The sound's cache file: named by everything the sound depends on, the version of the
// computation that made it and the machine's arithmetic, the same whatever build of the program
// asks, written private, read back to the last bit, and made again whenever it is damaged or
// another sound's or machine's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <string_view>

#include "korvane_base/cache_files.hpp"
#include "piano_engine/stream/body.hpp"
#include "piano_engine/stream/dynamics.hpp"
#include "piano_engine/stream/synth/sound/kept_sound.hpp"
#include "piano_engine/stream/synth/sound/sound.hpp"
#include "support/cache_home.hpp"
#include "support/piano_knobs.hpp"
#include "support/temp_folder.hpp"

namespace fs = std::filesystem;
using namespace piano_engine;
using render::QualityLevel;
using stream::synth::make_sound;
using stream::synth::Sound;
using stream::synth::sound_key;
namespace kept = stream::synth::kept_sound;

namespace {

constexpr double kRate = 16000;

// A guitar set-up, each field of which a case may change.
struct Guitar {
    std::vector<std::uint8_t> notes{40, 45, 50, 55, 59, 64};
    double stiffness = 8e-5;
    std::optional<std::string> voicing = "nylon";
    double point = 0.18, width = 0.01;
    std::optional<pluck::Pickup> pickup = pluck::Pickup{0.1, 0.02, 3000, 2, 0.5, 0.3};
    pluck::PluckSetup setup() const {
        return {notes, std::vector<double>(notes.size(), stiffness), voicing, point, width, pickup};
    }
};

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The body's responses of a sound, made again from its knobs and note model: what its file holds.
std::array<std::vector<float>, 2> body_of(const Sound& s, QualityLevel quality) {
    return stream::body::responses(s.knobs.values, kRate, 7, quality, *s.strikes.model);
}

// What the engines read of the responses: their convolvers' spectra.
void expect_same_body(const Sound& got, const Sound& want) {
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(got.body_heads[c]->parts, want.body_heads[c]->parts) << c;
        EXPECT_EQ(got.body_heads[c]->taps, want.body_heads[c]->taps) << c;
    }
}

// Everything a sound holds that the file stands in for, or that is made from it.
void expect_same(const Sound& got, const Sound& want) {
    expect_same_body(got, want);
    EXPECT_EQ(got.strikes.level_law, want.strikes.level_law);
    ASSERT_EQ(got.strikes.body_response.has_value(), want.strikes.body_response.has_value());
    if (want.strikes.body_response) {
        EXPECT_EQ(got.strikes.body_response->spectrum_left, want.strikes.body_response->spectrum_left);
        EXPECT_EQ(got.strikes.body_response->power, want.strikes.body_response->power);
    }
}

class KeptSound : public testing::Test {
protected:
    KeptSound() { ::unsetenv("BELMIRE_NO_CACHE"); }
    ~KeptSound() override { ::unsetenv("BELMIRE_NO_CACHE"); }

    fs::path root() const { return cache_.path() / "korvane"; }
    fs::path file(const std::string& key) const { return kept::kept_file(key, root()); }

    // The sound made with no file read or written.
    static Sound fresh(const params::Params& knobs, QualityLevel quality) {
        ::setenv("BELMIRE_NO_CACHE", "", 1);
        Sound s = make_sound(knobs, kRate, quality, 7, std::nullopt);
        ::unsetenv("BELMIRE_NO_CACHE");
        return s;
    }
    void plant(const std::string& key, std::string_view bytes) const {
        fs::create_directories(file(key).parent_path());
        std::ofstream(file(key), std::ios::binary | std::ios::trunc) << bytes;
    }

    korvane_test::TempFolder cache_{testing::UnitTest::GetInstance()->current_test_info()->name()};
    korvane_test::CacheHome home_{cache_.path()};
};

}  // namespace

TEST_F(KeptSound, TheKeyNamesEverythingTheSoundDependsOn) {
    const params::Params base = korvane_test::piano_knobs();
    const std::string k0 = sound_key(base, kRate, QualityLevel::Final, 7, std::nullopt);
    EXPECT_EQ(k0, base.text() + "|16000|Final|7|struck");

    params::Params curved = base;
    ASSERT_TRUE(curved.set_curve("hardness", {0.1, 0, 0, 0, 0, 0, 0, 0}));
    const auto plucked = [](const Guitar& g) { return sound_key(params::Params{}, kRate, QualityLevel::Final, 7, g.setup()); };
    const std::vector<std::string> others = {
        sound_key(korvane_test::piano_knobs({{"gain", 3}}), kRate, QualityLevel::Final, 7, std::nullopt),
        sound_key(curved, kRate, QualityLevel::Final, 7, std::nullopt),
        sound_key(base, 44100.5, QualityLevel::Final, 7, std::nullopt),
        sound_key(base, kRate, QualityLevel::Regular, 7, std::nullopt),
        sound_key(base, kRate, QualityLevel::Final, 8, std::nullopt),
        plucked({}),
        plucked({.notes = {40, 45, 50, 55, 59, 65}}),
        plucked({.stiffness = 9e-5}),
        plucked({.voicing = "steel"}),
        plucked({.voicing = std::nullopt}),
        plucked({.point = 0.19}),
        plucked({.width = 0.02}),
        plucked({.pickup = pluck::Pickup{0.1, 0.02, 3000, 2, 0.5, 0.4}}),
        plucked({.pickup = std::nullopt}),
    };
    std::set<std::string> keys{k0}, names{file(k0).filename().string()};
    for (const std::string& k : others) {
        keys.insert(k);
        names.insert(file(k).filename().string());
    }
    EXPECT_EQ(keys.size(), others.size() + 1) << "each change gives a key of its own";
    EXPECT_EQ(names.size(), others.size() + 1) << "and a file of its own";

    EXPECT_EQ(file(k0).parent_path(), root() / "belmire-sound");
    EXPECT_EQ(file(k0).extension(), ".sound");
    EXPECT_EQ(file(k0).stem().string().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(file(k0).stem().string().size(), 16u);
    EXPECT_FALSE(fs::exists(root())) << "naming creates nothing";
}

// A file is named by what it holds, the key, the computation's version and the machine's
// arithmetic, and by nothing of the running build: the names below are SipHash-1-3 of the key
// line, worked out apart from the program, so any build (another version text, size or date)
// finds the files an earlier one kept on the same machine, and a new computation, or a machine
// whose libraries or processor round otherwise, finds none of them.
TEST_F(KeptSound, TheNameOutlivesTheBuildAndFollowsTheComputationAndTheArithmetic) {
    const std::string key = "piano|48000|Final|7|struck";
    const std::string here = "fftw-3.3.10; glibc 2.36; cpu avx avx2 fma";
    ASSERT_EQ(kept::COMPUTATION, 1u) << "the computation changed: the names below change with it";
    EXPECT_EQ(kept::kept_file(key, root(), 1, here), root() / "belmire-sound" / "fd023944c3d05b37.sound");
    EXPECT_EQ(kept::kept_file(key, root(), 2, here), root() / "belmire-sound" / "699cc922fe7eb5c9.sound");
    EXPECT_EQ(kept::kept_file(key, root(), 1, "fftw-3.3.10; glibc 2.36; cpu avx avx2"),
              root() / "belmire-sound" / "ded61e86ef0f92af.sound");

    // This machine's own arithmetic names the files it keeps, and opens them.
    EXPECT_EQ(kept::arithmetic(), korvane_base::cache_files::arithmetic());
    EXPECT_EQ(file(key), kept::kept_file(key, root(), 1, korvane_base::cache_files::arithmetic()));
    const auto bytes = kept::content(key, {});
    const std::string line = key + "|computation 1|" + korvane_base::cache_files::arithmetic() + "\n";
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).substr(0, line.size()), line);
}

// A Final sound with its level law: the file is written private on the first making, and the
// next making takes the body responses and the law from it, to the last bit.
TEST_F(KeptSound, WrittenPrivateThenReadBackToTheLastBit) {
    const params::Params knobs = korvane_test::piano_knobs({{"body_ring", 0.3}});
    const std::string key = sound_key(knobs, kRate, QualityLevel::Final, 7, std::nullopt);
    const Sound want = fresh(knobs, QualityLevel::Final);
    ASSERT_TRUE(want.strikes.level_law);
    EXPECT_FALSE(fs::exists(root())) << "BELMIRE_NO_CACHE touches no folder";

    expect_same(make_sound(knobs, kRate, QualityLevel::Final, 7, std::nullopt), want);
    ASSERT_TRUE(fs::is_regular_file(file(key)));
    struct stat st{};
    ASSERT_EQ(::stat(file(key).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file(key).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const kept::Kept parts{body_of(want, QualityLevel::Final), want.strikes.level_law};
    const auto written = kept::content(key, parts);
    EXPECT_EQ(bytes_of(file(key)), std::string(written.begin(), written.end()));

    // What the next making reads is the file's: a law marked in a file that checks out is taken.
    kept::Kept marked = parts;
    (*marked.level_law)[0][0] = 1.5;
    const auto planted = kept::content(key, marked);
    plant(key, std::string(planted.begin(), planted.end()));
    const Sound read = make_sound(knobs, kRate, QualityLevel::Final, 7, std::nullopt);
    EXPECT_EQ((*read.strikes.level_law)[0][0], 1.5);
    expect_same_body(read, want);
}

// Whatever is wrong with a file, the sound is made again, the same as with none, and the file
// written over with it.
TEST_F(KeptSound, ADamagedOrForeignFileIsMadeAgain) {
    const params::Params knobs = korvane_test::piano_knobs({{"body_ring", 0.3}});
    const std::string key = sound_key(knobs, kRate, QualityLevel::Draft, 7, std::nullopt);
    const Sound want = fresh(knobs, QualityLevel::Draft);
    ASSERT_FALSE(want.strikes.level_law);
    const auto body = body_of(want, QualityLevel::Draft);
    const auto good = kept::content(key, {body, std::nullopt});
    const std::string whole(good.begin(), good.end());
    const std::string other_key = sound_key(knobs, kRate, QualityLevel::Draft, 8, std::nullopt);

    kept::Kept not_finite{body, std::nullopt};
    not_finite.body[1][5] = std::numeric_limits<float>::infinity();
    const auto infinite = kept::content(key, not_finite);
    kept::Kept with_law{body, std::array<stream::synth::LawRow, model::KEYS>{}};
    const auto lawful = kept::content(key, with_law);
    const auto foreign = kept::content(other_key, {body, std::nullopt});
    const auto older = kept::content(key, {body, std::nullopt}, kept::COMPUTATION + 1);
    const auto elsewhere = kept::content(key, {body, std::nullopt}, kept::COMPUTATION, kept::arithmetic() + " avx512f");
    const std::size_t counts = whole.find('\n') + 1;
    std::string flipped_sample = whole, flipped_hash = whole, longer_count = whole;
    flipped_sample[counts + 40] ^= 0x10;
    flipped_hash.back() ^= 0x01;
    longer_count[counts] += 1;

    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"one byte short", whole.substr(0, whole.size() - 1)},
        {"one byte long", whole + '\0'},
        {"empty", ""},
        {"a sample changed", flipped_sample},
        {"its hash changed", flipped_hash},
        {"a count one longer", longer_count},
        {"a sample not finite", std::string(infinite.begin(), infinite.end())},
        {"a level law the sound has not", std::string(lawful.begin(), lawful.end())},
        {"another sound's", std::string(foreign.begin(), foreign.end())},
        {"another computation's", std::string(older.begin(), older.end())},
        {"made where the arithmetic rounds otherwise", std::string(elsewhere.begin(), elsewhere.end())},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(kept::accepted(c.bytes, key, false)) << c.what;
        plant(key, c.bytes);
        expect_same(make_sound(knobs, kRate, QualityLevel::Draft, 7, std::nullopt), want);
        EXPECT_EQ(bytes_of(file(key)), whole) << c.what << ": written over";
    }
    EXPECT_TRUE(kept::accepted(whole, key, false));
}

// A sound with `dynamics` is made while its levels are measured on engines of the measuring knob
// set: the two need the same body responses and level law, which are made once, kept in one file
// named by the measuring knob set, and are those of the sound made alone without the knobs that
// act after the strings.
TEST_F(KeptSound, ASoundAndItsMeasurementShareOneFile) {
    const auto knobs = korvane_test::piano_knobs({{"dynamics", 20}, {"reverb_amount", 0.9}, {"gain", 3}, {"body_ring", 0.3}});
    const params::Params measuring = stream::dynamics::measuring_knobs(knobs);
    const Sound want = fresh(measuring, QualityLevel::Final);
    ASSERT_TRUE(want.strikes.level_law);

    const Sound got = make_sound(knobs, kRate, QualityLevel::Final, 7, std::nullopt);
    EXPECT_EQ(got.settings.dynamics_on, 1u) << "measured";
    expect_same(got, want);
    const fs::path file = kept::kept_file(sound_key(measuring, kRate, QualityLevel::Final, 7, std::nullopt), root());
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1)
        << "one file for the sound and its measurement";
}
