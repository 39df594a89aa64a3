/*
 * Compares the files kept under the data folder, byte for byte, with what the generators produce
 * in memory, so a changed generator or a hand-edited file fails until the two agree again. The
 * generated text itself is then checked for content: the demo song is parsed and its notes
 * followed from strike to release, and the preset documents are parsed as JSON and held against
 * tables written out here. Those tables are matched to the documents by position, not by name, so
 * their order is part of the test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <span>
#include <utility>
#include <string>

#include <nlohmann/json.hpp>

#include "korvane_base/read_file.hpp"
#include "korvane_core/params/table.hpp"
#include "demo_song.hpp"
#include "korvane_core/midi/parse.hpp"
#include "pictures.hpp"
#include "preset_design.hpp"
#include "support/built_paths.hpp"
#include "tessaly.hpp"

namespace {

// Built from the source directory the build passes in, so the tests find the data whatever
// directory they run from.
const std::filesystem::path DATA = std::filesystem::path(KORVANE_SOURCE_DIR) / "data";

// An unreadable file records a failure but does not stop the test: the caller gets an empty string
// and goes on to its remaining files.
std::string read(const std::filesystem::path& p) {
    auto bytes = korvane_base::read_file(p);
    if (!bytes) ADD_FAILURE() << "cannot read " << p;
    return bytes.value_or("");
}

TEST(GeneratedData, PresetDocumentsMatchTheGenerator) {
    const auto docs = korvane_tools::presets::documents();
    // Adding or removing a preset means changing this number as well as the tables below.
    ASSERT_EQ(docs.size(), 31u);
    std::size_t files = 0;
    // The comparison further down only looks at names the generator makes, so a leftover file from
    // a renamed preset would go unnoticed there; counting the .json files directly in the folder
    // catches it.
    for (const auto& entry : std::filesystem::directory_iterator(DATA / "presets")) {
        if (entry.path().extension() == ".json") ++files;
    }
    EXPECT_EQ(files, docs.size()) << "a document in data/presets that the generator does not make";
    for (const auto& d : docs) {
        // Comparing inside EXPECT_TRUE keeps a mismatch to the one-line message; EXPECT_EQ would
        // print both documents. The loop continues after a mismatch, so one run names each stale
        // file.
        EXPECT_TRUE(read(DATA / "presets" / d.file_name) == d.text)
            << d.file_name << " differs from the generator: run build/ci/tools/make_presets data/presets";
    }
}

TEST(GeneratedData, PicturesMatchTheGenerator) {
    // The encoded files are compared, not the decoded pixels, so a change of PNG encoding alone
    // also fails.
    EXPECT_TRUE(read(DATA / "pictures" / "icon.png") == korvane_tools::pictures::icon_png());
    EXPECT_TRUE(read(DATA / "pictures" / "banner.png") == korvane_tools::pictures::banner_png());
}

TEST(GeneratedData, DemoSongMatchesTheGeneratorAndReads) {
    const auto docs = korvane_tools::demo::documents();
    // Fatal, because docs[0] is used from here on.
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_TRUE(read(DATA / "demo" / docs[0].file_name) == docs[0].text)
        << "data/demo differs from the generator: run build/ci/tools/make_demo data/demo";

    // What the main job promises of it: about half a minute of notes on two channels, all of
    // them on the guitar's keys, every note released, and no key sounding twice on one channel.
    const auto& text = docs[0].text;
    // The span only views the bytes of docs[0].text, which stays alive to the end of the test.
    const auto parsed = korvane_core::midi::parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->dropped, 0u);
    EXPECT_EQ(parsed->ignored, 0u);
    // Must be fatal: back() on an empty list is undefined. The last event then has to fall between
    // 30.7 and 31.7.
    ASSERT_FALSE(parsed->events.empty());
    EXPECT_NEAR(parsed->events.back().time, 31.2, 0.5);
    // Counts, per channel and key, how many strikes are still unreleased; a pair not met before
    // starts at 0.
    std::map<std::pair<int, int>, int> down;
    std::map<int, int> notes_on;
    using Tag = korvane_core::midi::EventKind::Tag;
    for (const auto& e : parsed->events) {
        const auto key = std::pair<int, int>(e.channel, e.kind.key());
        if (e.kind.tag() == Tag::NoteOn) {
            // The value before the increment is tested: a first strike sees 0 and leaves 1, while
            // a second strike without a release between them sees 1 and fails.
            EXPECT_EQ(down[key]++, 0) << "key " << key.second << " struck again while down at " << e.time;
            ++notes_on[e.channel];
            EXPECT_GE(e.kind.key(), 40);  // E2, the guitar's lowest string
        } else if (e.kind.tag() == Tag::NoteOff) {
            // The mirror of the strike: a proper release sees 1 and leaves 0. A release with
            // nothing down sees 0 and leaves -1, which the loop after this one reports too.
            EXPECT_EQ(down[key]--, 1);
        }
    }
    // A count above 0 here is a note that was never released.
    for (const auto& [key, n] : down) EXPECT_EQ(n, 0) << "key " << key.second << " left down";
    // Indexing a channel that had no notes yields 0, so a missing channel fails the comparison
    // instead of throwing.
    EXPECT_GT(notes_on[0], 80);
    EXPECT_GT(notes_on[1], 15);
}

TEST(GeneratedData, VideoPicturesMatchTheGenerator) {
    for (const auto& d : korvane_tools::video_pictures::documents()) {
        EXPECT_TRUE(read(DATA / "video" / d.file_name) == d.text)
            << d.file_name << " differs from the generator: run build/ci/tools/make_video_pictures data/video";
    }
}

// The columns each preset is known by, as listed for the product, and the layer rows.
struct Row {
    // Serves only to label failures; a row is paired with its sound by position.
    const char* preset;
    // The rows are filled in by position, so these fields must keep the order of the values in the
    // table below.
    double string_count, string_low, string_scale, body_mix, pickup_mix, amp_on, amp_voice, amp_gain, cab_speakers,
        reverb_amount, gain;
};
// One row per sound, in document order, with a layered document taking one row per layer in slot
// order. The 28 plain documents and 3 with two layers make 34 rows.
const Row COLUMNS[] = {
    {"Session Electric Guitar", 6, 40, 0.65, 0, 1, 1, 0, 4, 2, 0.22, -1.3},
    {"Upright Bass", 4, 28, 1.05, 1, 0, 0, 0, 5, 2, 0.22, 8.7},
    {"Campfire", 6, 40, 0.65, 0.8, 0, 0, 0, 5, 2, 0.2, 2},
    {"Heartland", 6, 40, 0.65, 0.8, 0, 0, 0, 5, 2, 0.2, 3.5},
    {"Front Porch", 6, 40, 0.65, 0.8, 0, 0, 0, 5, 2, 0.15, -2.6},
    {"Doubled Steel A", 6, 40, 0.65, 0.8, 0, 0, 0, 5, 2, 0.22, 2.2},
    {"Doubled Steel B", 6, 40, 0.65, 0.8, 0, 0, 0, 5, 2, 0.22, 2.2},
    {"Andalusia", 6, 40, 0.65, 0.54, 0, 0, 0, 5, 2, 0.2, 1.3},
    {"Serenata", 6, 40, 0.65, 0.54, 0, 0, 0, 5, 2, 0.2, 2.1},
    {"Nocturno", 6, 40, 0.65, 0.4, 0, 0, 0, 5, 2, 0, 1.5},
    {"Madera", 6, 40, 0.65, 0.54, 0, 0, 0, 5, 2, 0.2, 1.6},
    {"Neon Diner", 6, 40, 0.65, 0, 1, 1, 0, 2, 2, 0.22, 0.1},
    {"Smoke Ring", 6, 40, 0.65, 0.2, 1, 1, 0, 3, 2, 0.2, -2.2},
    {"Golden Hour", 6, 40, 0.65, 0, 1, 1, 1, 4.5, 2, 0.22, 0},
    {"Bright Days", 6, 40, 0.65, 0, 1, 1, 0, 7, 2, 0.22, -0.1},
    {"A Little Mellow", 6, 40, 0.65, 0, 1, 1, 0, 3, 2, 0.22, -2},
    {"Roadhouse", 6, 40, 0.6664, 0, 1, 1, 1.79, 4.5, 2, 0.22, -3.1},
    {"Arena Lights", 6, 40, 0.65, 0, 1, 1, 2, 6, 6, 0.22, -4.8},
    {"Sunset Strip", 6, 40, 0.65, 0, 1, 1, 2, 8, 6, 0.22, -5.3},
    {"Vevedadezad", 6, 40, 0.65, 0, 1, 1, 3, 2, 6, 0.25, -4.8},
    {"Iron Foundry", 6, 38, 0.65, 0, 1, 1, 3, 3, 6, 0.22, -4.2},
    {"Black Anvil", 7, 35, 0.65, 0, 1, 1, 3, 4.5, 6, 0.22, -5.6},
    {"Two Guitars A", 6, 40, 0.65, 1, 0, 0, 0, 5, 2, 0.22, -2.4},
    {"Two Guitars B", 6, 40, 0.65, 1, 0, 0, 0, 5, 2, 0.22, -1.4},
    {"Timberline", 4, 28, 0.86, 1, 0, 0, 0, 5, 2, 0.2, -4.2},
    {"Bandstand", 4, 28, 1.05, 0.4, 1, 1, 5, 3, 7, 0.2, 4.5},
    {"Midnight Walk", 4, 28, 0.77, 0, 1, 1, 4, 3, 7, 0.2, 2.7},
    {"Freight Train", 4, 28, 0.77, 0, 1, 1, 4, 6.5, 8, 0.22, -4.9},
    {"Bulldozer", 5, 23, 0.77, 0, 1, 1, 3, 5, 8, 0.22, -4.8},
    {"Open Tone", 4, 28, 0.77, 0, 1, 0, 0, 5, 2, 0.22, -2.5},
    {"Picked", 4, 28, 0.77, 0, 1, 0, 0, 5, 2, 0.22, 0},
    {"Five-String", 5, 23, 0.77, 0, 1, 0, 0, 5, 2, 0.22, 2.7},
    {"Octave Double A", 4, 28, 0.77, 0, 1, 0, 0, 5, 2, 0.22, 2.5},
    {"Octave Double B", 4, 28, 0.77, 0, 1, 0, 0, 5, 2, 0.22, 2.5},
};

// What one document must say in its header; `layered` decides whether its sound sits at the top
// level or in a list of layers.
struct Document {
    const char* name;
    const char* product;
    const char* family;
    bool layered;
};
// The position gives the number its file name must start with, so inserting an entry renumbers
// those after it.
const Document DOCUMENTS[] = {
    {"Session Electric Guitar", "Korvane", "Session", false},
    {"Upright Bass", "Dravel", "Session", false},
    {"Campfire", "Korvane", "Steel-String Acoustic", false},
    {"Heartland", "Korvane", "Steel-String Acoustic", false},
    {"Front Porch", "Korvane", "Steel-String Acoustic", false},
    {"Doubled Steel", "Korvane", "Steel-String Acoustic", true},
    {"Andalusia", "Korvane", "Nylon-String Acoustic", false},
    {"Serenata", "Korvane", "Nylon-String Acoustic", false},
    {"Nocturno", "Korvane", "Nylon-String Acoustic", false},
    {"Madera", "Korvane", "Nylon-String Acoustic", false},
    {"Neon Diner", "Korvane", "Electric Clean", false},
    {"Smoke Ring", "Korvane", "Electric Clean", false},
    {"Golden Hour", "Korvane", "Electric Clean", false},
    {"Bright Days", "Korvane", "Electric Clean", false},
    {"A Little Mellow", "Korvane", "Electric Clean", false},
    {"Roadhouse", "Korvane", "Electric Crunch", false},
    {"Arena Lights", "Korvane", "Electric Crunch", false},
    {"Sunset Strip", "Korvane", "Electric Crunch", false},
    {"Vevedadezad", "Korvane", "Electric Heavy", false},
    {"Iron Foundry", "Korvane", "Electric Heavy", false},
    {"Black Anvil", "Korvane", "Electric Heavy", false},
    {"Two Guitars", "Korvane", "Band", true},
    {"Timberline", "Dravel", "Acoustic", false},
    {"Bandstand", "Dravel", "Acoustic", false},
    {"Midnight Walk", "Dravel", "Electric", false},
    {"Freight Train", "Dravel", "Electric", false},
    {"Bulldozer", "Dravel", "Electric", false},
    {"Open Tone", "Dravel", "Electric", false},
    {"Picked", "Dravel", "Electric", false},
    {"Five-String", "Dravel", "Electric", false},
    {"Octave Double", "Dravel", "Electric", true},
};

// Layer rows: slot, level, channels as JSON, octave, delay.
const std::map<std::string, std::vector<nlohmann::json>> LAYERS = {
    {"Doubled Steel",
     {{{"slot", "A"}, {"level", 0.0}, {"channels", "all"}, {"octave", 0}, {"delay", 0.0}},
      {{"slot", "B"}, {"level", -3.0}, {"channels", "all"}, {"octave", 0}, {"delay", 18.0}}}},
    {"Two Guitars",
     {{{"slot", "A"}, {"level", 0.0}, {"channels", {15}}, {"octave", 0}, {"delay", 0.0}},
      {{"slot", "B"}, {"level", -3.0}, {"channels", {16}}, {"octave", 0}, {"delay", 0.0}}}},
    {"Octave Double",
     {{{"slot", "A"}, {"level", 0.0}, {"channels", "all"}, {"octave", 0}, {"delay", 0.0}},
      {{"slot", "B"}, {"level", -9.0}, {"channels", "all"}, {"octave", 1}, {"delay", 0.0}}}},
};

// Every sound sets all 145 knobs by their table names, in range, with the named common values.
void check_sound(const nlohmann::json& sound, const Row& row) {
    // The fatal checks in here leave only this function; the caller carries on with the next
    // sound.
    SCOPED_TRACE(row.preset);
    EXPECT_EQ(sound.at("base"), "default");
    const auto& params = sound.at("params");
    // The loop below requires each table name to be present, so with a table of 145 names this
    // exact count leaves no room for an unknown knob.
    ASSERT_EQ(params.size(), 145u);
    for (const auto& spec : korvane_core::params::table()) {
        const std::string name(spec.name);
        // Comes before the lookups, since at() throws on a missing name.
        ASSERT_TRUE(params.contains(name)) << name;
        ASSERT_TRUE(params.at(name).is_number()) << name;
        const double v = params.at(name).get<double>();
        EXPECT_TRUE(v >= spec.min && v <= spec.max) << name << " = " << v;
        // Knobs with this prefix may not be tuned by a preset: they have to sit exactly at the
        // table's default.
        if (spec.name.starts_with("pe_")) {
            EXPECT_EQ(v, spec.default_value) << name;
        }
    }
    const std::pair<const char*, double> fixed[] = {{"engine", 0}, {"dynamic_range", 25}, {"tuning", 440},
                                                    {"space_level", 0}, {"dynamics", 0}};
    // JSON numbers compare by value, so 25 and 25.0 both pass.
    for (const auto& [name, value] : fixed) EXPECT_EQ(params.at(name), value) << name;
    const std::pair<const char*, double> columns[] = {
        {"string_count", row.string_count}, {"string_low", row.string_low}, {"string_scale", row.string_scale},
        {"body_mix", row.body_mix},         {"pickup_mix", row.pickup_mix}, {"amp_on", row.amp_on},
        {"amp_voice", row.amp_voice},       {"amp_gain", row.amp_gain},     {"cab_speakers", row.cab_speakers},
        {"reverb_amount", row.reverb_amount}, {"gain", row.gain}};
    // Exact equality works because a decimal such as 0.65 parses to the same double as the literal
    // in the row; a document holding a rounded neighbour, such as 0.6500001, fails.
    for (const auto& [name, value] : columns) EXPECT_EQ(params.at(name).get<double>(), value) << name;
}

TEST(GeneratedData, DocumentsHoldTheListedSounds) {
    const auto docs = korvane_tools::presets::documents();
    ASSERT_EQ(docs.size(), std::size(DOCUMENTS));
    // Moves on by one for each sound checked, separately from i. "Doubled Steel" at i = 5 uses
    // rows 5 and 6, so "Andalusia" at i = 6 gets row 7.
    const Row* row = COLUMNS;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const auto& want = DOCUMENTS[i];
        SCOPED_TRACE(want.name);
        const auto doc = nlohmann::json::parse(docs[i].text);
        EXPECT_EQ(doc.at("name"), want.name);
        EXPECT_EQ(doc.at("product"), want.product);
        EXPECT_EQ(doc.at("family"), want.family);
        EXPECT_TRUE(doc.at("description").is_string());
        EXPECT_FALSE(doc.contains("piano"));
        EXPECT_FALSE(doc.contains("curves"));
        // Pads to two digits: i = 0 gives "01-", i = 8 gives "09-" and i = 9 gives "10-".
        const std::string order = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1) + "-";
        EXPECT_TRUE(docs[i].file_name.starts_with(order)) << docs[i].file_name;
        if (!want.layered) {
            EXPECT_FALSE(doc.contains("layers"));
            // The row advances as the argument is evaluated, so a sound that fails early does not
            // shift the rows of those after it.
            check_sound(doc, *row++);
            continue;
        }
        const auto& layers = doc.at("layers");
        const auto& rows = LAYERS.at(want.name);
        // Fatal, because another number of layers would put each later sound against the wrong
        // row.
        ASSERT_EQ(layers.size(), rows.size());
        for (std::size_t j = 0; j < rows.size(); ++j) {
            // Only the listed keys are compared; the layer also holds its sound, which check_sound
            // reads.
            for (const auto& [key, value] : rows[j].items()) EXPECT_EQ(layers[j].at(key), value) << key;
            // Needed besides the comparison above, which would accept 0.0 for 0.
            EXPECT_TRUE(layers[j].at("octave").is_number_integer());
            EXPECT_FALSE(layers[j].contains("piano"));
            EXPECT_FALSE(layers[j].contains("curves"));
            check_sound(layers[j], *row++);
        }
    }
    // Rows left over mean that a sound was listed but not met in the documents.
    EXPECT_EQ(row, std::end(COLUMNS));
}

}  // namespace
