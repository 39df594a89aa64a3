/*
 * Checks the preset id strings and the files behind them. An id is set: with a position or a name,
 * builtin:, file: with a path, or a bare path. kept_preset_id turns a position into the preset's
 * name and list_preset_id turns that name back into a position, so the two forms must not be mixed
 * up.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "korvane/live/preset_ids.hpp"
#include "korvane/presets/built_ins.hpp"
#include "korvane/product/product.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvane::live;

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the text is written out before
    // a test reads it. A second put to the same path replaces the first.
    std::ofstream(p, std::ios::binary) << text;
}

TEST(PresetIds, SetIndexReadsOnlyPlainDecimalsInRange) {
    const auto& list = korvane::built_ins();
    ASSERT_GT(list.size(), 7u);
    const std::string seventh = list[7].name;
    const std::string past = std::to_string(list.size());
    struct Case {
        std::string id;
        std::string shown;
        std::string kept;
    };
    // A position may have leading zeros and one plus sign; other text after set: is taken as a
    // name and kept as it stands. The list's size is the first position out of range, and a number
    // too long for 64 bits also falls back to a name instead of wrapping.
    const Case cases[] = {
        {"set:007", seventh, "set:" + seventh},
        {"set:+7", seventh, "set:" + seventh},
        {"set:-7", "-7", "set:-7"},
        {"set:", "", "set:"},
        {"set:+", "+", "set:+"},
        {"set:7a", "7a", "set:7a"},
        {"set:++7", "++7", "set:++7"},
        {"set:" + past, past, "set:" + past},
        {"set:99999999999999999999999", "99999999999999999999999", "set:99999999999999999999999"},
        {"builtin:default", std::string(korvane::product::current().default_sound_name), "builtin:default"},
        {"builtin:", "", "builtin:"},
        {"builtin:other", "other", "builtin:other"},
        {"file:/music/My Tone.json", "My Tone", "file:/music/My Tone.json"},
        {"notes.old.json", "notes.old", "notes.old.json"},
        {"file:/music/..", "", "file:/music/.."},
        {"file:", "", "file:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preset_name_of(c.id), c.shown) << c.id;
        EXPECT_EQ(kept_preset_id(c.id), c.kept) << c.id;
    }
}

TEST(PresetIds, TheFolderListsJsonFilesInByteOrder) {
    korvane_test::TempFolder home("preset-files");
    for (const char* name : {"b.json", "A.json", "c.JSON", ".json", "d.txt"}) put(home.path() / "presets" / name, "{}");
    fs::create_directories(home.path() / "presets" / "sub.json");  // folders are not filtered out
    const auto files = preset_files(home.path());
    // The extension must be lower case with a name before it, which leaves out c.JSON and .json.
    // In byte order A (65) comes before b (98).
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].filename(), "A.json");
    EXPECT_EQ(files[1].filename(), "b.json");
    EXPECT_EQ(files[2].filename(), "sub.json");
    EXPECT_TRUE(preset_files(home.path() / "nowhere").empty());
}

TEST(PresetIds, LayersInCountsOnlyAnArray) {
    korvane_test::TempFolder dir("layers-in");
    const struct {
        const char* text;
        // An empty array counts as 0; no value means there was no layers array to count, as with
        // damaged text.
        std::optional<std::size_t> count;
    } cases[] = {
        {R"({"layers": [{}, {}]})", 2}, {R"({"layers": []})", 0}, {R"({"layers": 3})", std::nullopt},
        {R"({"params": {}})", std::nullopt}, {"{damaged", std::nullopt}, {"[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        put(dir.path() / "p.json", c.text);
        EXPECT_EQ(layers_in(dir.path() / "p.json"), c.count) << c.text;
    }
    EXPECT_EQ(layers_in(dir.path() / "missing.json"), std::nullopt);
}

TEST(PresetIds, ListIdTurnsKeptFormsIntoCurrentIds) {
    korvane_test::TempFolder dir("list-id");
    put(dir.path() / "mine.json", "{}");
    fs::create_directories(dir.path() / "folder");
    const auto& list = korvane::built_ins();
    const std::string mine = (dir.path() / "mine.json").string();
    EXPECT_EQ(list_preset_id("set:" + list[2].name), "set:2");
    EXPECT_EQ(list_preset_id("set:3"), std::nullopt);  // positions are not kept ids
    EXPECT_EQ(list_preset_id("set:No Such Preset"), std::nullopt);
    EXPECT_EQ(list_preset_id("builtin:default"), "builtin:default");
    EXPECT_EQ(list_preset_id("builtin:other"), std::nullopt);
    EXPECT_EQ(list_preset_id("file:" + mine), "file:" + mine);
    EXPECT_EQ(list_preset_id(mine), mine);
    // The path must lead to an existing file, so a folder gives no id.
    EXPECT_EQ(list_preset_id("file:" + (dir.path() / "folder").string()), std::nullopt);
    EXPECT_EQ(list_preset_id("file:" + (dir.path() / "gone.json").string()), std::nullopt);
    EXPECT_EQ(list_preset_id("file:"), std::nullopt);
}

TEST(PresetIds, FileNamesAreSafeOnEverySystem) {
    // Forbidden and control characters are removed, not replaced, and spaces and dots are trimmed
    // off the end in any mixture. Device names get the suffix whatever their case, but LPT10 has a
    // digit too many to be one. A name of forbidden characters alone comes out empty.
    const std::pair<std::string, std::string> cases[] = {
        {"My: Sound?", "My Sound"},
        {"Tab\there", "Tabhere"},
        {"   Warm tone. . ..  ", "Warm tone"},
        {"con", "con preset"},
        {"Com1", "Com1 preset"},
        {"COM0", "COM0 preset"},
        {"lpt9", "lpt9 preset"},
        {"con.txt", "con.txt"},
        {"LPT10", "LPT10"},
        {"\\/:*?\"<>|", ""},
        {"Bell\x7f\xc2\x85 é", "Bell é"},
    };
    for (const auto& [name, file] : cases) EXPECT_EQ(preset_file_name(name), file) << name;
}

}  // namespace
