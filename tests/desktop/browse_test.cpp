#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>

#include "desktop/stand_ins.hpp"
#include "korvane/browse/browse.hpp"
#include "korvane/desktop/workers.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::browse::Rgb;

// An empty optional removes the variable, which is not the same as setting it to an empty text.
void set(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

// The answer of a dialog whose worker is known to end.
template <class T>
T answer_of(korvane::chan::OneReceiver<T>& rx) {
    // Blocks until the worker has answered or its end of the channel is gone.
    auto got = rx.wait();
    // For the dialogs T{} is an empty optional, the same as a cancelled dialog, so a worker that
    // vanished has to be reported here or it would pass for a cancel.
    if (!std::holds_alternative<T>(got)) ADD_FAILURE() << "the worker went without answering";
    return std::holds_alternative<T>(got) ? std::get<T>(std::move(got)) : T{};
}

TEST(NewestSongs, TakesTheLargestNumberedFolderTwoLevelsDeep) {
    const korvane_test::TempFolder tmp("newest-songs");
    const fs::path a = tmp.path();
    auto make = [&](const fs::path& p) { fs::create_directories(a / p); };
    struct Row {
        std::vector<std::string> folders;
        std::vector<std::string> files;
        std::optional<std::string> newest;
    };
    // Names compare as numbers, so 12 beats 7 and 007 beats 6, but the path keeps its spelling. A
    // leading plus is accepted; a minus, a space, trailing letters and 4294967296, one more than
    // 32 bits hold, are not. The second level is searched in the same way, and the result stays at
    // the first level when nothing numbered lies below. A plain file never counts, however large
    // its number.
    const Row rows[] = {
        {{"7", "12", "notes"}, {}, "12"},
        {{"7", "12/3", "12/10", "12/drafts"}, {}, "12/10"},
        {{"notes", "old"}, {}, std::nullopt},
        {{"6", "007"}, {}, "007"},
        {{"+5", "4"}, {}, "+5"},
        {{"3", "-9", "7a", "4294967296", " 8"}, {}, "3"},
        {{"4294967295", "1"}, {}, "4294967295"},
        {{"2"}, {"99"}, "2"},
    };
    int n = 0;
    for (const Row& r : rows) {
        // Each row gets a separate archive, so folders of earlier rows cannot win.
        const fs::path archive = a / std::to_string(n++);
        for (const auto& f : r.folders) make(archive / f);
        for (const auto& f : r.files) std::ofstream(archive / f) << "x";
        const auto newest = korvane::browse::newest_songs(archive);
        if (r.newest) EXPECT_EQ(newest, archive / *r.newest);
        else EXPECT_FALSE(newest) << *newest;
    }
    // A link to a folder is a folder; a missing archive has nothing.
    make("linked/target");
    make("with-link/1");
    // The link's 50 has to beat the real folder 1, which shows that links are followed when
    // folders are told from files.
    fs::create_directory_symlink(a / "linked" / "target", a / "with-link" / "50");
    EXPECT_EQ(korvane::browse::newest_songs(a / "with-link"), a / "with-link" / "50");
    EXPECT_FALSE(korvane::browse::newest_songs(a / "missing"));
}

// Points the home and configuration folders into a temporary folder, so the user's real archive
// and settings have no part in the result. The archive itself is not created here: whether it
// exists is what the tests vary.
class MidiKind : public testing::Test {
protected:
    void SetUp() override {
        set("HOME", (tmp.path() / "user").string());
        set("XDG_CONFIG_HOME", (tmp.path() / "config").string());
        fs::create_directories(tmp.path() / "config");
    }
    fs::path archive() const { return tmp.path() / "user" / "Documents" / "Tessaly" / "midi_archive"; }
    korvane_test::TempFolder tmp{"midi-kind"};
};

// The start is the kept folder if it still exists, then the newest numbered folder of the archive,
// even when a loaded file lies elsewhere. The title depends on the start alone: inside the archive
// it ends with the path below it, outside it is plain "Open MIDI".
TEST_F(MidiKind, StartsAndTitlesByTheArchive) {
    fs::create_directories(archive() / "7");
    fs::create_directories(archive() / "12" / "3");
    auto k = korvane::browse::midi_kind(std::nullopt, tmp.path() / "song.mid");
    EXPECT_EQ(k.start, archive() / "12" / "3");
    EXPECT_EQ(k.title, "Open MIDI: Tessaly songs, 12/3");
    EXPECT_EQ(k.filters.size(), 2u);

    // A kept folder wins, inside the archive or out of it.
    k = korvane::browse::midi_kind(archive() / "7", std::nullopt);
    EXPECT_EQ(k.start, archive() / "7");
    EXPECT_EQ(k.title, "Open MIDI: Tessaly songs, 7");
    fs::create_directories(tmp.path() / "mine");
    k = korvane::browse::midi_kind(tmp.path() / "mine", std::nullopt);
    EXPECT_EQ(k.title, "Open MIDI");

    // A kept folder that is gone is passed over.
    k = korvane::browse::midi_kind(tmp.path() / "gone", std::nullopt);
    EXPECT_EQ(k.start, archive() / "12" / "3");
}

TEST_F(MidiKind, AnArchiveWithoutNumberedFoldersIsItsOwnStart) {
    fs::create_directories(archive() / "notes");
    auto k = korvane::browse::midi_kind(std::nullopt, std::nullopt);
    EXPECT_EQ(k.start, archive());
    EXPECT_EQ(k.title, "Open MIDI: Tessaly songs");
}

// Last in the order come the folder of the loaded file and, if that is missing too, the working
// folder, so the dialog has a folder to start in even when both hints are stale.
TEST_F(MidiKind, WithoutAnArchiveTheLoadedFilesFolderThenTheWorkingFolder) {
    fs::create_directories(tmp.path() / "songs");
    auto k = korvane::browse::midi_kind(std::nullopt, tmp.path() / "songs" / "a.mid");
    EXPECT_EQ(k.start, tmp.path() / "songs");
    EXPECT_EQ(k.title, "Open MIDI");

    k = korvane::browse::midi_kind(tmp.path() / "gone", tmp.path() / "nowhere" / "a.mid");
    EXPECT_EQ(k.start, fs::current_path());
    EXPECT_EQ(k.title, "Open MIDI");
}

class Dialogs : public testing::Test {
protected:
    void SetUp() override { set("DISPLAY", ":97"); }
    void TearDown() override { korvane::desktop::stop_workers(); }
    korvane_test::StandIns helpers{"dialogs"};
};

TEST_F(Dialogs, TheFileDialogGetsItsArgumentsAndGivesThePathAsTyped) {
    // The space, semicolon and quotes must come back untouched, with just the line end cut off.
    helpers.answer("zenity", "/music/my song; \"live\".mid\n");
    korvane::browse::Kind kind{.start = fs::path("/music/2024"),
                               .filters = {{"MIDI files", "*.mid *.midi *.MID *.MIDI"}, {"All files", "*"}},
                               .title = "Open MIDI: Tessaly songs, 2024"};
    auto rx = korvane::browse::open_box(kind);
    EXPECT_EQ(answer_of(rx), fs::path("/music/my song; \"live\".mid"));
    // Each bracket is one argument, so the spaces in title and filters have not split them. The
    // slash after 2024 marks it as a folder to open and not a file name to propose.
    EXPECT_EQ(helpers.args_of("zenity"),
              "[--file-selection][--title=Open MIDI: Tessaly songs, 2024][--filename=/music/2024/]"
              "[--file-filter=MIDI files | *.mid *.midi *.MID *.MIDI][--file-filter=All files | *]");

    // Without a start folder the --filename argument is left out. The answer is waited for so that
    // the arguments read next are those of this second call.
    auto picture = korvane::browse::open_box(korvane::browse::picture_kind(std::nullopt));
    (void)answer_of(picture);
    EXPECT_EQ(helpers.args_of("zenity"),
              "[--file-selection][--title=Choose a picture][--file-filter=Pictures | *.jpg *.jpeg *.png *.JPG *.JPEG "
              "*.PNG]");
}

TEST_F(Dialogs, CancelFailureAndNoDisplayAnswerNothing) {
    struct Row {
        int status;
        std::string out;
        bool said;  // a line on the error stream
    };
    // Status 1 is a cancel and stays quiet. Another status, or success without a path, also
    // answers nothing but is reported.
    const Row rows[] = {{1, "", false}, {5, "", true}, {0, "", true}, {0, "\n", true}};
    for (const Row& r : rows) {
        // The warning is there in every row, so the silent cancel row shows that zenity's own
        // messages are not passed on.
        helpers.answer("zenity", r.out, r.status, "Gtk-WARNING: something\n");
        testing::internal::CaptureStderr();
        auto rx = korvane::browse::midi_file(std::nullopt, std::nullopt);
        EXPECT_EQ(answer_of(rx), std::nullopt) << r.status;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(!said.empty(), r.said) << said;
    }
    set("DISPLAY", std::nullopt);
    set("WAYLAND_DISPLAY", std::nullopt);
    // Removes the record left by the loop, so that its absence at the end proves zenity was not
    // started.
    fs::remove(helpers.log() / "zenity.args");
    testing::internal::CaptureStderr();
    auto rx = korvane::browse::colour({1, 2, 3});
    EXPECT_EQ(answer_of(rx), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The colour dialog could not be shown: there is no display to show it on\n");
    EXPECT_FALSE(fs::exists(helpers.log() / "zenity.args"));
}

TEST_F(Dialogs, TheColourDialogStartsAtTheColourAndReadsBothForms) {
    helpers.answer("zenity", "rgb(255,128,0)\n");
    auto rx = korvane::browse::colour({10, 11, 12});
    EXPECT_EQ(answer_of(rx), (Rgb{255, 128, 0}));
    // Each channel is padded to two hex digits: 10 becomes 0a.
    EXPECT_EQ(helpers.args_of("zenity"), "[--color-selection][--color=#0a0b0c]");

    helpers.answer("zenity", "#A0b0C0\n");
    auto hex = korvane::browse::colour({0, 0, 0});
    EXPECT_EQ(answer_of(hex), (Rgb{0xa0, 0xb0, 0xc0}));

    // Refused are a channel above 255, too few or too many channels, five digits, a digit that is
    // not hex, the form with alpha and a colour name.
    for (const char* bad : {"rgb(256,0,0)", "rgb(1,2)", "rgb(1,2,3,4)", "#12345", "#12345g", "rgba(1,2,3,0.5)", "red"})
        EXPECT_EQ(korvane::browse::read_colour(bad), std::nullopt) << bad;
}

TEST_F(Dialogs, StoppingTheWorkersClosesAnOpenDialog) {
    helpers.linger("zenity", 30);
    auto rx = korvane::browse::midi_file(std::nullopt, std::nullopt);
    // Makes sure the dialog has been started, as otherwise there would be nothing to close.
    ASSERT_TRUE(helpers.args_of("zenity"));
    korvane::desktop::stop_workers();
    EXPECT_EQ(korvane::desktop::workers_running(), 0u);
    // No waiting here: once stop_workers returns, the answer must already lie in the channel, and
    // it is an empty path as after a cancel, not a sender that went away.
    auto got = rx.try_receive();
    EXPECT_TRUE(std::holds_alternative<std::optional<fs::path>>(got));
    EXPECT_EQ(std::get<std::optional<fs::path>>(got), std::nullopt);
}

}  // namespace
