/*
 * Checks the text for a channel mask and the rows offered when choosing a MIDI file. The fixture
 * builds a small folder tree with touch, and choices::rows(home) turns it into pairs of value and
 * label, which tagged filters by how the label starts. The home folder sits inside the temporary
 * folder, so the "../tessaly" paths beside it stay in there too. Expected order comes from paths
 * for the test files and the listening set, and from file times for the archive.
 */
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "korvane/live/app.hpp"
#include "korvane/live/midi_choices.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::pair<std::string, std::string>>;
namespace choices = korvane::live::midi_choices;

TEST(ChannelsLabel, RunsOfThreeOrMoreAreRanges) {
    struct Case {
        std::uint16_t mask;
        const char* label;
    };
    // Bit 0 is channel 1. In 0b1'0011'0111 bits 0, 1, 2, 4, 5 and 8 are set: 1 to 3 join into a
    // range, while 5 and 6 are just two and stay apart, giving "1-3,5,6,9".
    for (const auto& c : {Case{0xFFFF, "1-16"}, Case{0b11, "1,2"}, Case{0b1'0011'0111, "1-3,5,6,9"}, Case{1 << 9, "10"},
                          Case{0, ""}, Case{0b1100'0000'0000'0111, "1-3,15,16"}})
        EXPECT_EQ(korvane::live::channels_label(c.mask), c.label) << c.mask;
}

class MidiChoices : public ::testing::Test {
protected:
    fs::path touch(const fs::path& relative, int age_seconds = 0) {
        const fs::path path = home / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "MThd";
        // The time is set after the temporary stream has closed, as writing would otherwise renew
        // it. A larger age_seconds makes an older file.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
        return path;
    }
    Rows tagged(std::string_view tag) {
        Rows out;
        for (auto& row : choices::rows(home))
            if (row.second.starts_with(tag)) out.push_back(row);
        return out;
    }
    korvane_test::TempFolder dir{"midi-choices-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    // Just a path, initialised after dir because it is declared later. The folder appears once a
    // test creates it or puts a file below it.
    fs::path home = dir.path() / "home";
};

TEST_F(MidiChoices, OnlyLowerCaseMidFilesAreListed) {
    // The standard library sees ".mid" as a stem without an extension, so it gets no row. In
    // "a.b.mid" just the last part is the extension, which leaves the label "a.b".
    for (const char* name : {"b.mid", "SONG.MID", "song.mid.bak", "a.b.mid", ".mid", "notes.txt"}) touch(fs::path("tests/listen") / name);
    fs::create_directories(home / "tests/listen/folder.mid");  // the test files' folder is not walked
    touch("tests/listen/folder.mid/inner.mid");
    const auto listen = home / "tests/listen";
    EXPECT_EQ(choices::rows(home), (Rows{{"browse", "Browse for MIDI…"},
                                         {(listen / "a.b.mid").string(), "test   a.b"},
                                         {(listen / "b.mid").string(), "test   b"},
                                         {(listen / "folder.mid").string(), "test   folder"}}));
}

TEST_F(MidiChoices, TheListeningSetIsWalkedThreeFoldersDeep) {
    // The system resolves "home/.." through home itself, so home must exist before the sibling
    // folders can be reached that way.
    fs::create_directories(home);
    touch("../tessaly/listening_set/z.mid");
    touch("../tessaly/listening_set/a/b/c/three.mid");
    touch("../tessaly/listening_set/a/b/c/d/four.mid");
    touch("../tessaly/listening_set/a/one.mid");
    std::error_code ec;
    // The link leads back to the set, so following it without a limit would go round in circles.
    fs::create_directory_symlink(home / "../tessaly/listening_set", home / "../tessaly/listening_set/a/loop", ec);
    ASSERT_FALSE(ec);
    const auto root = home / "../tessaly/listening_set";
    std::vector<std::string> labels;
    for (const auto& [value, label] : tagged("Keys")) {
        labels.push_back(label);
        // The link loop is followed, but never more than three folders below the set.
        const auto below = fs::path(value).lexically_relative(root);
        // Four parts are three folders and the file name: a/b/c/three.mid has four,
        // a/b/c/d/four.mid has five. The comparison is purely textual, so "loop" counts as a
        // folder.
        EXPECT_LE(std::distance(below.begin(), below.end()), 4) << value;
    }
    EXPECT_TRUE(std::find(labels.begin(), labels.end(), "Keys   three") != labels.end());
    EXPECT_TRUE(std::find(labels.begin(), labels.end(), "Keys   four") == labels.end());
    // Sorted by path: a/b/c/three.mid, then a/loop/… (its copies), a/one.mid, z.mid.
    EXPECT_EQ(labels.front(), "Keys   three");
    EXPECT_EQ(labels.back(), "Keys   z");
}

TEST_F(MidiChoices, TheTwelveNewestArchivedSongsComeNewestFirst) {
    // s00 is 100 seconds old and s19 is 81, split between two folders, so the right order needs
    // times compared across folders. The twelve newest are s19 down to s08.
    for (int i = 0; i < 20; ++i) touch(fs::path("../tessaly/midi_archive") / (i % 2 ? "odd" : "even") / fmt::format("s{:02}.mid", i), 100 - i);
    const auto rows = tagged("newest");
    ASSERT_EQ(rows.size(), 12u);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(rows[k].second, fmt::format("newest s{:02}", 19 - k));
    const auto all = choices::rows(home);
    // Twelve songs and the browse row.
    EXPECT_EQ(all.size(), 13u);  // no tests folder, no listening set: no rows, no message
}

TEST_F(MidiChoices, AFileWithoutATimeSortsAsTheOldest) {
    choices::Found found;
    touch("archive/new.mid", 0);
    touch("archive/old.mid", 1000);
    // The link's target doesn't exist, so its time can't be read. The walk must still keep it,
    // with a time that sorts behind old.mid.
    fs::create_directory_symlink(home / "nowhere.mid", home / "archive/broken.mid");
    choices::walk(home / "archive", found, 0);
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].second.filename(), "new.mid");
    EXPECT_EQ(found[1].second.filename(), "old.mid");
    EXPECT_EQ(found[2].second.filename(), "broken.mid");
}

}  // namespace
