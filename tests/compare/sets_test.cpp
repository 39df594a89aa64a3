/*
 * Checks how the paths a user gives become pieces with versions. collect turns files and folders
 * into one list of files or an error, group sorts that list into sets by file name, find_midi
 * looks for a MIDI file beside a set's renders, and add_midi_versions appends it as the last
 * version. Most tests work on real files in a temporary folder, because the kind of an entry and
 * the rights on it count as well as its name. The files hold a single letter, so no result here
 * rests on audio content.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "korvane/compare/set.hpp"
#include "support/socket_file.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::compare::Set;

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// A piece as "name: label=file, label=file | midi" with file names relative to the folder.
std::string described(const std::vector<Set>& sets, const fs::path& root) {
    std::string out;
    for (const auto& s : sets) {
        out += s.name + ":";
        // lexically_relative works on the text of the paths alone, so a link is shown under its
        // own name and not as its target.
        for (const auto& v : s.versions) out += " " + v.label + "=" + v.path.lexically_relative(root).string();
        if (s.midi) out += " | " + s.midi->lexically_relative(root).string();
        out += "\n";
    }
    return out;
}

// Makes the files named (a trailing slash makes a folder), then collects the paths given
// (relative to the folder) and groups them.
std::string collected(const korvane_test::TempFolder& tmp, const std::vector<std::string>& make,
                      const std::vector<std::string>& given) {
    // Entries are made in the order listed, so a folder has to stand before the files in it: touch
    // creates no folders.
    for (const auto& name : make) {
        if (name.ends_with('/')) fs::create_directories(tmp.path() / name);
        else touch(tmp.path() / name);
    }
    std::vector<fs::path> paths;
    for (const auto& g : given) paths.push_back(tmp.path() / g);
    // An error ends here, so group is called only with a list that collect accepted.
    auto files = korvane::compare::collect(paths);
    if (!files) {
        // Paths in the error are shown below the folder, as the cases name them.
        std::string error = files.error();
        const std::string root = tmp.path().string() + "/";
        // Errors about the number of files begin with no path and pass through unchanged.
        if (error.starts_with(root)) error.erase(0, root.size());
        return "error: " + error;
    }
    return described(korvane::compare::group(*files), tmp.path());
}

// Names are split at underscores. The first part made of digits with a part on both sides is the
// version number: what stands before it names the piece, and the number with the rest is the
// label. So x_2_3_y gives piece x, label "2 3_y", while Piece_1 has nothing after its number and
// gets no key. When a piece ends up with one version, the whole list falls back to a single piece
// called "files", labelled by file stem: B_1_x alone takes both A files with it.
TEST(CompareSets, CollectAndGroup) {
    struct Case {
        std::string name;
        std::vector<std::string> make;
        std::vector<std::string> given;
        std::string expected;  // {root} stands for the folder
    };
    // The minimum of two applies to the files found, not to the paths given, so one folder with
    // several files is enough. A folder without audio is reported by name before that count is
    // made. Folder entries are filtered by extension in any case and sorted by bytes, so 10 comes
    // before 2 and A before b; subfolders are not entered, and ".wav" is a bare name without an
    // extension.
    const std::vector<Case> cases = {
        {"keyed names group into a piece", {"Nocturne_1_clean.wav", "Nocturne_2_warm_room.flac"},
         {"Nocturne_1_clean.wav", "Nocturne_2_warm_room.flac"},
         "Nocturne: 1 clean=Nocturne_1_clean.wav 2 warm_room=Nocturne_2_warm_room.flac\n"},
        {"two parts have no key", {"Piece_1.wav", "Piece_2.wav"}, {"Piece_1.wav", "Piece_2.wav"},
         "files: Piece_1=Piece_1.wav Piece_2=Piece_2.wav\n"},
        {"a piece of one version sends all to the fallback", {"A_1_x.wav", "A_2_y.wav", "B_1_x.wav"},
         {"A_1_x.wav", "A_2_y.wav", "B_1_x.wav"}, "files: A_1_x=A_1_x.wav A_2_y=A_2_y.wav B_1_x=B_1_x.wav\n"},
        {"empty parts take part in the joining", {"a__1_b.wav", "a__2_c.wav"}, {"a__1_b.wav", "a__2_c.wav"},
         "a_: 1 b=a__1_b.wav 2 c=a__2_c.wav\n"},
        {"a part with a letter is no number", {"take_x1_y.wav", "take_2_y.wav"}, {"take_x1_y.wav", "take_2_y.wav"},
         "files: take_x1_y=take_x1_y.wav take_2_y=take_2_y.wav\n"},
        {"the first number with parts around it splits; the rest is the label",
         {"my_song_03_final.wav", "my_song_04_x.wav", "x_2_3_y.wav", "x_5_3_y.wav"},
         {"my_song_03_final.wav", "x_2_3_y.wav", "my_song_04_x.wav", "x_5_3_y.wav"},
         "my_song: 03 final=my_song_03_final.wav 04 x=my_song_04_x.wav\nx: 2 3_y=x_2_3_y.wav 5 3_y=x_5_3_y.wav\n"},
        {"piece names compare by case", {"p_1_a.wav", "P_2_a.wav"}, {"p_1_a.wav", "P_2_a.wav"},
         "files: p_1_a=p_1_a.wav P_2_a=P_2_a.wav\n"},
        {"a folder gives its own audio files by the bytes of their names",
         {"d/", "d/b.wav", "d/A.wav", "d/c.mp3", "d/sub/", "d/sub/z.wav", "d/10.FLAC", "d/2.Wav", "d/.wav", "d/e.wave"},
         {"d"}, "files: 10=d/10.FLAC 2=d/2.Wav A=d/A.wav b=d/b.wav\n"},
        {"a folder of one file and one more file", {"e/", "e/one_1_a.wav", "two_2_a.wav"}, {"e", "two_2_a.wav"},
         "files: one_1_a=e/one_1_a.wav two_2_a=two_2_a.wav\n"},
        {"a file named on the command line counts whatever its name", {"notes.txt", "b.wav"}, {"notes.txt", "b.wav"},
         "files: notes=notes.txt b=b.wav\n"},
        {"the same file twice is two versions", {"s_1_a.wav"}, {"s_1_a.wav", "s_1_a.wav"},
         "s: 1 a=s_1_a.wav 1 a=s_1_a.wav\n"},
        {"a folder without audio and one more file: the folder is named", {"f/", "f/c.mp3", "g.wav"}, {"f", "g.wav"},
         "error: f: the folder holds no WAV or FLAC file"},
        {"an empty folder alone: the folder is named", {"k/"}, {"k"}, "error: k: the folder holds no WAV or FLAC file"},
        {"one file alone is too few", {"g.wav"}, {"g.wav"}, "error: give at least two audio files (or a folder holding them)"},
        {"nothing at all is too few", {}, {}, "error: give at least two audio files (or a folder holding them)"},
    };
    for (const auto& c : cases) {
        // Each case needs a folder of its own, since files left from another case would turn up in
        // the listings.
        korvane_test::TempFolder tmp("sets");
        EXPECT_EQ(collected(tmp, c.make, c.given), c.expected) << c.name;
    }
}

// The folder alone would supply the two files needed, yet the missing path after it turns the
// whole result into an error: no partial list comes back.
TEST(CompareSets, CollectStopsAtTheFirstFailure) {
    korvane_test::TempFolder tmp("sets-fail");
    const fs::path folder = tmp.path() / "h";
    fs::create_directories(folder);
    touch(folder / "a.wav");
    touch(folder / "b.wav");
    const fs::path missing = tmp.path() / "missing.wav";
    auto files = korvane::compare::collect(std::vector<fs::path>{folder, missing});
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), missing.string() + ": not found");
}

// Both paths are bad and the unreadable one is given first, so its message shows that paths are
// taken in order and that collecting ends at the first failure.
TEST(CompareSets, AFolderThatCannotBeListedStopsCollecting) {
    korvane_test::TempFolder tmp("sets-shut");
    const fs::path missing = tmp.path() / "missing.wav";
    const fs::path shut = tmp.path() / "shut";
    fs::create_directories(shut);
    fs::permissions(shut, fs::perms::none);
    // Root can list a folder whatever its mode, so the refusal cannot be provoked there.
    if (::access(shut.c_str(), R_OK) == 0) GTEST_SKIP() << "running with rights that read any folder";
    const auto files = korvane::compare::collect(std::vector<fs::path>{shut, missing});
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), shut.string() + ": Permission denied (os error 13)");
    // Gives the rights back, because removing a tree means listing its folders.
    fs::permissions(shut, fs::perms::owner_all);
}

// A pipe named x.wav in a folder is no file to read: opening it would wait for a writer forever;
// nor is a socket, which cannot be opened at all.
TEST(CompareSets, FolderEntriesCountOnlyWhenRegularFiles) {
    korvane_test::TempFolder tmp("sets-fifo");
    touch(tmp.path() / "a.wav");
    touch(tmp.path() / "b.wav");
    ASSERT_EQ(::mkfifo((tmp.path() / "x.wav").c_str(), 0600), 0);
    ASSERT_TRUE(korvane_test::make_socket_file(tmp.path() / "y.wav"));
    // A link counts by what it points to. This one leads to a regular file and is listed under its
    // own name; the dangling one below is left out without an error, unlike a missing path given
    // directly.
    fs::create_symlink(tmp.path() / "a.wav", tmp.path() / "link.wav");
    fs::create_symlink(tmp.path() / "gone.wav", tmp.path() / "dangling.wav");
    auto files = korvane::compare::collect(std::vector<fs::path>{tmp.path()});
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(*files, (std::vector<fs::path>{tmp.path() / "a.wav", tmp.path() / "b.wav", tmp.path() / "link.wav"}));
}

// A file whose stem equals the piece name in any case comes first. Failing that, a lone MIDI file
// is taken whatever its name, and with several the answer is none rather than a guess. The "Noc"
// case needs its second file: with nocturne.mid alone, the rule for a lone file would pick it and
// hide that a mere prefix does not match.
TEST(CompareSets, FindMidiBesideTheRenders) {
    struct Case {
        std::string name;
        std::string piece;
        std::vector<std::string> midis;
        std::string expected;  // the file found, or "" for none
    };
    const std::vector<Case> cases = {
        {"named after the piece, any case", "Nocturne", {"other.mid", "nocturne.MID"}, "nocturne.MID"},
        {"the only one, whatever its name", "Nocturne", {"other.mid"}, "other.mid"},
        {"several, none named after the piece", "Nocturne", {"a.mid", "b.midi"}, ""},
        {"none", "Nocturne", {}, ""},
        {"the fallback piece finds files.mid", "files", {"x.mid", "FILES.midi"}, "FILES.midi"},
        {"a longer name is another name", "Noc", {"nocturne.mid", "other.mid"}, ""},
    };
    for (const auto& c : cases) {
        korvane_test::TempFolder tmp("midi");
        touch(tmp.path() / "r_1_a.wav");
        for (const auto& m : c.midis) touch(tmp.path() / m);
        // If it counted, the case with one MIDI file would have two candidates and the case with
        // none would have one.
        fs::create_directories(tmp.path() / "folder.mid");  // a folder is no MIDI file
        const Set set{c.piece, {{"1 a", tmp.path() / "r_1_a.wav"}}, std::nullopt};
        const auto found = korvane::compare::find_midi(set);
        EXPECT_EQ(found ? found->filename().string() : "", c.expected) << c.name;
    }
    // A bare file name looks in the current folder; a set without versions has no folder.
    EXPECT_FALSE(korvane::compare::find_midi(Set{"x", {}, std::nullopt}));
}

// midis runs parallel to the sets by index, and an empty entry leaves its set as it was. The label
// takes the next free number, so after two renders it is "3 MIDI out".
TEST(CompareSets, MidiVersionsComeLastWhenThePortIsThere) {
    const std::vector<Set> sets = {Set{"a", {{"1 a", "a_1_a.wav"}, {"2 b", "a_2_b.wav"}}, std::nullopt},
                                   Set{"b", {{"1 a", "b_1_a.wav"}, {"2 b", "b_2_b.wav"}}, std::nullopt}};
    const std::vector<std::optional<fs::path>> midis = {fs::path("a.mid"), std::nullopt};

    // add_midi_versions changes the sets in place, so each run gets its own copy.
    auto with_port = sets;
    korvane::compare::add_midi_versions(with_port, midis, true);
    ASSERT_EQ(with_port[0].versions.size(), 3u);
    EXPECT_EQ(with_port[0].versions[2].label, "3 MIDI out");
    EXPECT_EQ(with_port[0].versions[2].path, "a.mid");
    EXPECT_EQ(with_port[0].midi, fs::path("a.mid"));
    EXPECT_EQ(with_port[1].versions.size(), 2u);
    EXPECT_FALSE(with_port[1].midi);

    // Without a port even the set that has a MIDI file stays untouched: neither the version nor
    // the midi field is filled in.
    auto without = sets;
    korvane::compare::add_midi_versions(without, midis, false);
    EXPECT_EQ(without[0].versions.size(), 2u);
    EXPECT_FALSE(without[0].midi);
}

}  // namespace
