/*
 * Checks the settings file, a JSON object that setting() reads one key from and keep_setting()
 * rewrites with one key changed. Tests lay down raw bytes, call one of the two and compare the
 * whole file byte for byte, so indentation, key order and the version member are all part of what
 * is fixed here. The result of keep_setting tells of an error, or of the name under which unusable
 * content was set aside before the rewrite.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korvane/live/settings.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::live::keep_setting;
using korvane::live::setting;

// Binary, so that the bytes come back unchanged; a file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The unnamed stream closes within the statement, so the next call
// finds the text on disk.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(Settings, FirstWriteMakesFoldersAndTheExactFile) {
    korvane_test::TempFolder dir("settings-first");
    const auto path = dir.path() / "not" / "yet" / "settings.json";
    // A missing file, even in missing folders, reads as a setting that is not there.
    EXPECT_FALSE(setting(path, "sliders"));
    keep_setting(path, "sliders", "3");
    // Settings are kept as strings, the version as a number, and no line break follows the last
    // brace.
    EXPECT_EQ(slurp(path), "{\n  \"sliders\": \"3\",\n  \"version\": 1\n}");
    EXPECT_EQ(setting(path, "sliders"), "3");
}

TEST(Settings, KeysComeOutSortedWhateverTheWritingOrder) {
    korvane_test::TempFolder dir("settings-sorted");
    const auto path = dir.path() / "settings.json";
    keep_setting(path, "sliders", "2");
    // The second write has to carry over what the first one stored, and puts its own key before
    // it.
    keep_setting(path, "delay", "0.025");
    EXPECT_EQ(slurp(path), "{\n  \"delay\": \"0.025\",\n  \"sliders\": \"2\",\n  \"version\": 1\n}");
}

TEST(Settings, OnlyNonEmptyStringsRead) {
    korvane_test::TempFolder dir("settings-read");
    const auto path = dir.path() / "settings.json";
    put(path, R"({"delay": 0.03, "midi_in": "", "list": [1], "flag": true, "none": null, "out": "Synth"})");
    // A number does not count as its text: 0.03 reads as nothing, and so does a string with
    // nothing in it.
    for (const char* key : {"delay", "midi_in", "list", "flag", "none", "missing"}) EXPECT_FALSE(setting(path, key)) << key;
    EXPECT_EQ(setting(path, "out"), "Synth");

    // Members the program does not use, of any type, survive a rewrite of another key.
    keep_setting(path, "sliders", "1");
    EXPECT_EQ(slurp(path),
              "{\n  \"delay\": 0.03,\n  \"flag\": true,\n  \"list\": [\n    1\n  ],\n  \"midi_in\": \"\",\n"
              "  \"none\": null,\n  \"out\": \"Synth\",\n  \"sliders\": \"1\",\n  \"version\": 1\n}");
}

TEST(Settings, VersionIsKeptOnlyWhenAPositiveInteger) {
    korvane_test::TempFolder dir("settings-version");
    const auto path = dir.path() / "settings.json";
    // The raw JSON before the write and the version after it. Just 7 is kept; zero, a negative, a
    // fraction, a string and null all give 1.
    const std::pair<const char*, const char*> cases[] = {
        {"7", "7"}, {"0", "1"}, {"-1", "1"}, {"1.5", "1"}, {"\"1\"", "1"}, {"null", "1"},
    };
    for (auto [before, after] : cases) {
        put(path, std::string(R"({"version": )") + before + "}");
        keep_setting(path, "k", "v");
        EXPECT_EQ(slurp(path), std::string("{\n  \"k\": \"v\",\n  \"version\": ") + after + "\n}") << before;
    }
}

// Content that is no settings object reads as nothing and is rewritten from an empty object,
// but only after it was given a name of its own beside the file, byte for byte.
TEST(Settings, NoObjectReadsEmptyAndIsKeptAsideBeforeTheRewrite) {
    korvane_test::TempFolder dir("settings-not-object");
    const auto path = dir.path() / "settings.json";
    // An array, broken JSON, a bare string, and an object that would parse but for a byte that is
    // not UTF-8.
    const std::string contents[] = {"[1, 2]", "{not json", "\"text\"", "{\"a\": \"\xff\"}"};
    const auto today = std::chrono::system_clock::now();
    std::vector<fs::path> kept;
    for (const auto& content : contents) {
        // Puts unusable content over the file the last turn had made good, so each turn sets one
        // more aside and the names run on.
        put(path, content);
        EXPECT_FALSE(setting(path, "a")) << content;
        const auto written = keep_setting(path, "sliders", "2");
        EXPECT_FALSE(written.error) << content;
        ASSERT_TRUE(written.set_aside) << content;
        EXPECT_EQ(slurp(*written.set_aside), content);
        kept.push_back(*written.set_aside);
        EXPECT_EQ(slurp(path), "{\n  \"sliders\": \"2\",\n  \"version\": 1\n}") << content;
    }
    // Each one under a name no earlier one holds: the day's name, then "-2", "-3" ….
    EXPECT_EQ(kept[0], korvane::live::unreadable_name(path, today, 1));
    // "settings.json" has 13 characters and ".unreadable-" 12, so the first 25 are the part before
    // the day.
    EXPECT_EQ(kept[0].filename().string().substr(0, 25), "settings.json.unreadable-");
    EXPECT_EQ(kept[3], korvane::live::unreadable_name(path, today, 4));
    // The number passed to unreadable_name shows from the second file on: 1 adds nothing, 4 adds
    // "-4".
    EXPECT_EQ(kept[3].string(), kept[0].string() + "-4");

    // A readable object is simply rewritten; an empty file holds nothing worth keeping.
    for (const char* content : {"{}", "", " \n"}) {
        put(path, content);
        EXPECT_FALSE(keep_setting(path, "sliders", "2").set_aside) << content;
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
    // The four set aside and settings.json itself, so the rewrites leave no other file behind.
    EXPECT_EQ(files, 5u);
}

TEST(Settings, BrokenUtf8InAValueIsWrittenAsReplacement) {
    korvane_test::TempFolder dir("settings-lossy");
    const auto path = dir.path() / "settings.json";
    keep_setting(path, "midi_in", "Port \xff");
    // The byte 0xFF never occurs in UTF-8, and U+FFFD, three bytes long, takes its place. In a
    // value to be written it is replaced, whereas in a file already on disk it makes the content
    // unreadable.
    EXPECT_EQ(setting(path, "midi_in"), "Port \xEF\xBF\xBD");
}

TEST(Settings, AnUnreadableFileIsLeftAloneAndReported) {
    korvane_test::TempFolder dir("settings-unreadable");
    // A folder where the file should be: reading fails for a reason other than absence.
    const auto folder = dir.path() / "settings.json";
    fs::create_directories(folder);
    const auto written = keep_setting(folder, "sliders", "2");
    EXPECT_EQ(written.error, "it is a folder");
    EXPECT_FALSE(written.set_aside);
    EXPECT_TRUE(fs::is_directory(folder));

    // Permissions do not stop root from reading, so the locked part would prove nothing; the
    // folder checks above have run by then.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
    const auto locked = dir.path() / "locked.json";
    put(locked, R"({"delay": "0.05", "version": 1})");
    fs::permissions(locked, fs::perms::none);
    // Starting afresh from an empty object here would lose the delay stored in the file.
    EXPECT_TRUE(keep_setting(locked, "sliders", "2").error);
    // The test needs its own right to read back before it can compare the content.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(slurp(locked), R"({"delay": "0.05", "version": 1})");
}

TEST(Settings, AFailedWriteIsReportedAndChangesNothing) {
    korvane_test::TempFolder dir("settings-write-fails");
    const auto blocker = dir.path() / "file";
    put(blocker, "x");
    // The parent of this path is a plain file, so no folder can be made there and the system's
    // error 20 comes back in the result.
    const auto written = keep_setting(blocker / "settings.json", "sliders", "2");
    EXPECT_EQ(written.error, "Not a directory (os error 20)");
    EXPECT_EQ(slurp(blocker), "x");
}

}  // namespace
