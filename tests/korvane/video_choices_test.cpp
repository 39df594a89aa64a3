/*
 * Checks how the user's video choices are read from a JSON file and kept back into it. A test puts
 * text on the disk, load_choices turns it into a Choices, keep merges that with what the file
 * holds by then, and on_disk parses the outcome. The merge is what lets two running programs share
 * the file and lets members this code doesn't know survive. The last tests cover keeping that
 * can't succeed, where the old file has to stay byte for byte.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "korvane/video/hand/choices.hpp"
#include "korvane_base/read_file.hpp"
#include "support/small_disk.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace korvane::video::hand;
using korvane::video::draw::ThemeName;

// The choices file of these tests: XDG_CONFIG_HOME points into a private folder.
class ChoicesFile : public ::testing::Test {
protected:
    // Has to be declared before the path below, which is built from it: members are initialised in
    // the order of their declaration.
    korvane_test::TempFolder tmp{"video-choices"};
    fs::path file = tmp.path() / "Ostrel" / "video.json";

    // The 1 replaces a value already in the environment, so the real choices of whoever runs the
    // tests aren't touched. This must happen before the first load or keep.
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1); }
    // Replaces the whole file and creates its folder first, since the fixture starts without one.
    void put(const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // A file that can't be read becomes JSON null instead of empty text, which the parser would
    // throw on.
    json on_disk() const { return json::parse(korvane_base::read_file(file).value_or("null")); }
};

TEST_F(ChoicesFile, LivesInTheRoamingFolderAndTheDefaultsFileIsExact) {
    EXPECT_EQ(choices_file(), file);
    // No folder exists yet, so keep has to create it. The expected text has its members in
    // alphabetical order, as nlohmann's objects sort them, and no newline at the end. Positions
    // aren't among them: they are written only inside the entries of "colours".
    Choices{}.keep();
    EXPECT_EQ(korvane_base::read_file(file).value_or(""),
              "{\n  \"bar\": true,\n  \"card\": true,\n  \"colours\": {},\n  \"landscape\": false,\n  \"note\": null,\n"
              "  \"picture\": null,\n  \"second\": \"\",\n  \"tag\": true,\n  \"theme\": \"Quarn\",\n  \"version\": 1\n}");
}

// Each case is a whole file, read as the desktop program loads it (the table of the reading
// rules), then kept back and read from the disk again.
TEST_F(ChoicesFile, ReadingMemberByMemberAndKeepingBack) {
    struct Case {
        const char* name;
        const char* text;
        // Run twice, on the first load and on the load after keeping, so it must hold for both.
        std::function<void(const Choices&)> read;
        // Left empty where the written file needs no check of its own; an empty function tests as
        // false.
        std::function<void(const json&)> kept;
        // False only for version 0, which loads as 0 but is written as 1, so the second load
        // differs.
        bool reads_the_same_after_keep = true;
    };
    // One member that can't be used falls back to its default without spoiling the others. For the
    // version, any unsigned whole number is taken as it is, up to 2^64 - 1; -2 gives the default
    // 1, and so does 1.0e1, which the parser holds as a floating-point number although its value
    // is 10.
    const Case cases[] = {
        {"only Warm", R"({"theme": "Warm"})",
         [](const Choices& c) {
             // Comparing whole objects shows that every member absent from the file has its
             // default.
             Choices warm;
             warm.theme = ThemeName::Warm;
             EXPECT_EQ(c, warm);
         },
         {}},
        {"names match exactly", R"({"theme": "warm", "tag": false})",
         [](const Choices& c) {
             EXPECT_EQ(c.theme, ThemeName::Quarn);
             EXPECT_FALSE(c.tag);
         },
         {}},
        {"a flag that is text", R"({"tag": "no"})", [](const Choices& c) { EXPECT_TRUE(c.tag); },
         [](const json& j) { EXPECT_EQ(j["tag"], true); }},
        {"kept positions are lenient",
         R"({"colours": {"/p/a.jpg": {"way": "Picker", "colour": [10, 20, 30], "position_tall": 1500, "position_wide": "x"},
                         "/p/b.jpg": {"way": "Eyedropper", "colour": [1, 2, 3], "position_tall": 12.5, "position_wide": -3},
                         "/p/c.jpg": {"colour": [1, 2, 3], "position_tall": 1}},
             "second": 5})",
         [](const Choices& c) {
             ASSERT_EQ(c.colours.size(), 2u) << "the entry without a way is dropped";
             // 1500 is cut to the upper bound of 1000, while text isn't a number at all and gives
             // the default, 500.
             EXPECT_EQ(c.colours.at("/p/a.jpg"), (Kept{1000, 500, {10, 20, 30}, Way::Picker}));
             // 12.5 is rounded to 13, and -3 is raised to the lower bound, 0.
             EXPECT_EQ(c.colours.at("/p/b.jpg"), (Kept{13, 0, {1, 2, 3}, Way::Eyedropper}));
             EXPECT_EQ(c.second, "");
         },
         [](const json& j) {
             // This entry isn't in the loaded choices, so it can only have come from the file's
             // own content, which keep carries over.
             EXPECT_EQ(j["colours"]["/p/c.jpg"], json::parse(R"({"colour": [1, 2, 3], "position_tall": 1})"))
                 << "written back unchanged";
             // An entry that was understood is written in its corrected form, not with the 1500 it
             // had.
             EXPECT_EQ(j["colours"]["/p/a.jpg"]["position_tall"], 1000);
         }},
        {"version 7", R"({"version": 7})", [](const Choices& c) { EXPECT_EQ(c.version, 7u); },
         [](const json& j) { EXPECT_EQ(j["version"], 7); }},
        {"version 0", R"({"version": 0})", [](const Choices& c) { EXPECT_EQ(c.version, 0u); },
         [](const json& j) { EXPECT_EQ(j["version"], 1); }, false},
        {"version -2", R"({"version": -2})", [](const Choices& c) { EXPECT_EQ(c.version, 1u); },
         [](const json& j) { EXPECT_EQ(j["version"], 1); }},
        {"version 2^64 - 1", R"({"version": 18446744073709551615})",
         [](const Choices& c) { EXPECT_EQ(c.version, 18446744073709551615u); }, {}},
        {"version 1.0 is a fraction", R"({"version": 1.0e1})", [](const Choices& c) { EXPECT_EQ(c.version, 1u); }, {}},
        {"an unknown member", R"({"title": "Moon River", "bar": false})", [](const Choices& c) { EXPECT_FALSE(c.bar); },
         [](const json& j) { EXPECT_EQ(j["title"], "Moon River"); }},
        {"note colours",
         R"({"note": {"way": "Picker", "colour": [255, 0, 7], "extra": 1}, "picture": "/p/a.jpg", "landscape": true})",
         [](const Choices& c) {
             // The unknown "extra" member doesn't stop the note from being read.
             EXPECT_EQ(c.note, (NoteColour{Way::Picker, {255, 0, 7}}));
             EXPECT_EQ(c.picture, fs::path("/p/a.jpg"));
             EXPECT_TRUE(c.landscape);
         },
         {}},
        {"a bad colour component", R"({"note": {"way": "Picker", "colour": [256, 0, 7]}, "card": false})",
         [](const Choices& c) {
             // A component past 255 discards the whole note; it isn't cut to the range as a
             // position is.
             EXPECT_EQ(c.note, std::nullopt);
             EXPECT_FALSE(c.card);
         },
         {}},
        {"a theme as a one-member object", R"({"theme": {"Warm": null}})",
         [](const Choices& c) { EXPECT_EQ(c.theme, ThemeName::Quarn); }, {}},
        {"not an object", "[1, 2]", [](const Choices& c) { EXPECT_EQ(c, Choices{}); }, {}},
        {"not JSON", "{\"bar\": fal", [](const Choices& c) { EXPECT_EQ(c, Choices{}); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.text);
        const Choices loaded = load_choices();
        c.read(loaded);
        // No case both names a picture and holds an entry for it, so there is no kept position to
        // bring back and the default stands.
        EXPECT_EQ(loaded.position_tall, 500);
        loaded.keep();
        const json written = on_disk();
        if (c.kept) c.kept(written);
        if (c.reads_the_same_after_keep) c.read(load_choices());
    }
}

TEST_F(ChoicesFile, TwoInstancesKeepBothPicturesAndTheFilesNoteWins) {
    // Both load before either writes, so neither knows of the other's picture. The second keep has
    // to find the first one's entry in the file.
    Choices first = load_choices(), second = load_choices();
    first.picture = "/p/a.jpg";
    first.note = NoteColour{Way::Eyedropper, {1, 2, 3}};
    first.position_tall = 100;
    // Stores the current note and both positions under the current picture; they reach the disk
    // only with keep.
    first.keep_for_picture();
    second.picture = "/p/b.jpg";
    second.note = NoteColour{Way::Picker, {4, 5, 6}};
    second.position_wide = 900;
    second.keep_for_picture();
    first.keep();
    second.keep();
    const Choices both = Choices::read(on_disk());
    // The wide position was never set for this picture, so its default of 500 is kept with the
    // entry.
    EXPECT_EQ(both.colours.at("/p/a.jpg"), (Kept{100, 500, {1, 2, 3}, Way::Eyedropper}));
    EXPECT_EQ(both.colours.at("/p/b.jpg"), (Kept{500, 900, {4, 5, 6}, Way::Picker}));
    EXPECT_EQ(both.picture, fs::path("/p/b.jpg")) << "the last writer's top-level choices";

    // Loading: the picture's kept positions come back, the file's own note stays.
    json j = on_disk();
    // The entry for /p/b.jpg still says Picker with {4, 5, 6}. Making the top-level note different
    // shows which of the two a load prefers.
    j["note"] = json::parse(R"({"way": "Theme", "colour": [0, 0, 0]})");
    put(j.dump());
    const Choices loaded = load_choices();
    EXPECT_EQ(loaded.note, (NoteColour{Way::Theme, {0, 0, 0}}));
    EXPECT_EQ(loaded.position_wide, 900);

    Choices plain;
    plain.note = NoteColour{Way::Picker, {9, 9, 9}};
    plain.position_tall = 7;
    // Without a picture there is nothing to look up, so the note is cleared and the position goes
    // from 7 back to 500.
    plain.bring_back();
    EXPECT_EQ(plain.note, std::nullopt) << "no picture";
    EXPECT_EQ(plain.position_tall, 500);
    Choices no_note;
    no_note.picture = "/p/c.jpg";
    // A picture without a note gives nothing to keep, so neither container gains an entry.
    no_note.keep_for_picture();
    EXPECT_TRUE(no_note.colours.empty());
    EXPECT_TRUE(no_note.touched.empty());
}

TEST_F(ChoicesFile, KeepNeverTearsTheFile) {
    put(R"({"theme": "Light"})");
    Choices c;
    // By default nlohmann throws when it writes out text that isn't UTF-8. The exception must not
    // leave keep, and the file must not have been emptied by then.
    c.picture = fs::path("/p/\xff.jpg");  // not UTF-8: cannot be written
    c.keep();
    EXPECT_EQ(korvane_base::read_file(file).value_or(""), R"({"theme": "Light"})");

    {
        // The inner block ends the shortage before the file is read back below.
        const korvane_test::SmallDisk full(16);
        Choices{}.keep();
    }
    EXPECT_EQ(korvane_base::read_file(file).value_or(""), R"({"theme": "Light"})");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1) << "no temporary beside it";
}

// A file past the bound is not read, so it cannot be merged with; what it holds may still be
// someone's, so keeping leaves it as it is. At the bound it is read and merged as ever.
TEST_F(ChoicesFile, KeepLeavesAFileTooLargeToReadAsItIs) {
    const std::string kept = R"({"colours": {"/p/a.jpg": {"colour": [1, 2, 3], "way": "Picker"}}, "x": ")";
    for (const std::uintmax_t size : {LARGEST_CHOICES + 1, LARGEST_CHOICES}) {
        SCOPED_TRACE(size);
        // Pads the text to exactly the wanted size, the 2 being the closing quote and brace. Both
        // files are valid JSON, so only their size can make the difference.
        put(kept + std::string(size - kept.size() - 2, 'y') + "\"}");
        ASSERT_EQ(fs::file_size(file), size);
        Choices c;
        c.second = "Mine";
        c.keep();
        if (size > LARGEST_CHOICES) {
            EXPECT_EQ(fs::file_size(file), size);
            EXPECT_TRUE(korvane_base::read_file(file).value_or("").starts_with(kept));
        } else {
            const json now = on_disk();
            EXPECT_EQ(now["second"], "Mine");
            // The colours entry and the long unknown member both come from the file, so finding
            // them whole shows a merge rather than a replacement.
            EXPECT_EQ(now["colours"]["/p/a.jpg"]["way"], "Picker");
            EXPECT_EQ(now["x"].get_ref<const std::string&>().size(), size - kept.size() - 2);
        }
    }
}

}  // namespace
