/*
 * Builds small folder trees under a temporary root, points the environment at them and checks
 * which folder home_for settles on, what it makes there and what it tells the user. One table
 * holds the cases that differ only in folders, modes and KORVANE_HOME; cases about owners, links
 * and users without an account have tests of their own. The environment belongs to the whole
 * process, so the fixture saves the variables before each test and gives them back after it. Tests
 * that change owners or run as another user need root and skip themselves without it.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "korvane/desktop/home.hpp"
#include "korvane/desktop/known_folders.hpp"
#include "support/as_user.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

// Without a value the variable is removed, which is not the same as setting it to "": one test
// below depends on an empty KORVANE_HOME being really set.
void set(const char* name, const std::optional<std::string>& value) {
    // The last argument, 1, replaces a value that is already there; with 0 the old one would stay.
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

// The variables the home rule reads, given back to the process as they were when a test ends:
// a later test must not find a home that names a removed folder, nor none at all.
class Home : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : NAMES) {
            const char* value = std::getenv(name);
            // The value is copied into a string, because the pointer getenv gives may stop being
            // valid once a test calls setenv.
            kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : kept_) set(name, value);
    }

private:
    // A variable that a test here sets or removes has to be in this list, or its change would leak
    // into the tests that run later.
    static constexpr const char* NAMES[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR", "KORVANE_HOME"};
    // nullopt stands for a variable that was not set, so that TearDown removes it again instead of
    // leaving it empty.
    std::vector<std::pair<const char*, std::optional<std::string>>> kept_;
};
using FallbackNote = Home;

// One row of the table. The paths are relative to a root made for that row. An expected `home` of
// nullopt has two meanings, told apart by `kept`: with true the working folder itself serves as
// the home, with false nothing is kept at all.
struct Case {
    const char* what;
    std::vector<std::string> folders;  // made first, under the case's root
    std::vector<std::string> files;    // empty files
    std::string working;
    std::string program;
    std::optional<std::string> korvane_home;  // under the root
    std::optional<std::string> home;          // expected, under the root
    std::vector<std::string> absent;          // must not exist afterwards
    std::vector<std::pair<std::string, mode_t>> modes{};  // given to folders under the root first
    std::vector<std::string> notes{};         // expected, each with {root} for the root
    bool kept = true;
};

// `text` with each "{root}" replaced by `root`.
std::string at_root(std::string text, const fs::path& root) {
    // 6 is the length of "{root}". The search goes on from where the last replacement was written,
    // so a note that names the root twice has both replaced.
    for (auto at = text.find("{root}"); at != std::string::npos; at = text.find("{root}", at))
        text.replace(at, 6, root.string());
    return text;
}

TEST_F(Home, ChoosesAsTheStartUpRuleSays) {
    // The rows also pin down the order of the places. "made" is expected absent in the first row,
    // which proves that KORVANE_HOME was not even tried, and app wins over it in the third. For
    // the distance, the program a/1/2/3/4/korvane lies in a/1/2/3/4, and four steps up from there
    // is a, which is taken; with one more folder, 5, a is five steps up and Documents is used.
    const Case cases[] = {
        {"working folder with presets: stays there, KORVANE_HOME unread",
         {"run/presets", "app/bin"}, {}, "run", "app/bin/korvane", "made", {}, {"made", "user/Documents"}},
        {"working folder with tests/listen only", {"run/tests/listen", "app/bin"}, {}, "run", "app/bin/korvane", {},
         {}, {"user/Documents"}},
        {"program in bin/ of a home: its parent, unchanged", {"run", "app/bin", "app/presets"}, {}, "run",
         "app/bin/korvane", "made", "app", {"made", "app/bin/presets"}},
        {"home four folders above the program's folder", {"run", "a/presets", "a/1/2/3/4"}, {}, "run",
         "a/1/2/3/4/korvane", {}, "a", {}},
        {"five folders above is too far", {"run", "a/presets", "a/1/2/3/4/5"}, {}, "run", "a/1/2/3/4/5/korvane", {},
         "user/Documents/Korvane", {}},
        {"a presets file makes no home", {"run", "app"}, {"app/presets"}, "run", "app/korvane", "made", "made", {}},
        {"KORVANE_HOME that does not exist yet is made", {"run", "app"}, {}, "run", "app/korvane", "new/home",
         "new/home", {"user/Documents"}},
        {"KORVANE_HOME that cannot be made: nothing kept, nothing else tried", {"run", "app"}, {"blocked"}, "run",
         "app/korvane", "blocked/home", {}, {"user/Documents"}, {},
         {"The home folder {root}/blocked/home can't be made (Not a directory (os error 20)), so Korvane keeps no "
          "presets, recordings or videos this time."},
         false},
        {"Documents known: its Korvane folder", {"run", "app"}, {}, "run", "app/korvane", {}, "user/Documents/Korvane", {}},
        // A folder others may write could hold their presets, and their links where the program
        // writes: the next place is taken, and the status line says why.
        {"a working folder others may write", {"run/presets", "app"}, {}, "run", "app/korvane", {},
         "user/Documents/Korvane", {}, {{"run", 01777}},
         {"Korvane doesn't use {root}/run as its home: other users may write in it."}},
        {"a working folder whose presets the group may write", {"run/presets", "app"}, {}, "run", "app/korvane", {},
         "user/Documents/Korvane", {}, {{"run/presets", 0775}},
         {"Korvane doesn't use {root}/run as its home: other users may write in its presets folder."}},
        {"both passed over: the working folder and the program's", {"run/tests/listen", "app/presets"}, {}, "run",
         "app/korvane", {}, "user/Documents/Korvane", {}, {{"run/tests/listen", 0777}, {"app", 0770}},
         {"Korvane doesn't use {root}/run as its home: other users may write in its tests/listen folder.",
          "Korvane doesn't use {root}/app as its home: other users may write in it."}},
    };
    // Numbers the roots, so that each row has a folder name of its own and finds nothing an
    // earlier row made.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const korvane_test::TempFolder tmp("home-" + std::to_string(n++));
        const fs::path root = tmp.path();
        for (const auto& f : c.folders) fs::create_directories(root / f);
        for (const auto& f : c.files) std::ofstream(root / f).put('x');
        // Modes are given with chmod after the folders exist, since the umask would take bits away
        // from a mode given at creation, and a row about group or other write permission would
        // then test nothing.
        for (const auto& [f, mode] : c.modes) ASSERT_EQ(::chmod((root / f).c_str(), mode), 0);
        fs::create_directories(root / "config");  // no user-dirs.dirs: Documents is HOME's
        set("XDG_CONFIG_HOME", (root / "config").string());
        set("XDG_DATA_HOME", (root / "data").string());
        set("HOME", (root / "user").string());
        set("KORVANE_HOME", c.korvane_home ? std::optional((root / *c.korvane_home).string()) : std::nullopt);

        const auto home = korvane::home_for(root / c.working, root / c.program);
        // Both sides are optional, so a row that expects no folder fails if one is chosen, and the
        // other way round.
        EXPECT_EQ(home.folder, c.home ? std::optional(root / *c.home) : std::nullopt);
        if (home.folder) {
            // A chosen folder must count as a home afterwards, also when it did not exist before,
            // as with new/home or user/Documents/Korvane.
            EXPECT_TRUE(korvane::is_home(*home.folder));
        }
        EXPECT_EQ(home.kept, c.kept);
        std::vector<std::string> notes;
        for (const auto& note : c.notes) notes.push_back(at_root(note, root));
        // The whole list is compared, order included: the note on the working folder comes before
        // the one on the program's folder, and a row without notes fails if one is given.
        EXPECT_EQ(home.notes, notes);
        // Looked at after the choice, to catch folders made for a place that was not taken.
        for (const auto& a : c.absent) EXPECT_FALSE(fs::exists(root / a)) << a;
    }
    set("KORVANE_HOME", std::nullopt);
}

// Another user's folder, or presets folder, that looks like a home is not taken, whoever may
// write it: its presets would be theirs.
TEST_F(Home, AnotherUsersFolderIsNotTaken) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving folders another owner needs root";
    const korvane_test::TempFolder tmp("home-owners");
    const fs::path root = tmp.path();
    for (const char* f : {"run/presets", "app/bin", "app/presets", "user", "config"}) fs::create_directories(root / f);
    // In run only the presets folder changes hands, in app the folder itself does. Each owner
    // check is thus met alone, and each has its own wording in the notes below.
    ASSERT_EQ(::chown((root / "run" / "presets").c_str(), korvane_test::STRANGER, korvane_test::STRANGER), 0);
    ASSERT_EQ(::chown((root / "app").c_str(), korvane_test::STRANGER, korvane_test::STRANGER), 0);
    set("XDG_CONFIG_HOME", (root / "config").string());
    set("HOME", (root / "user").string());
    set("KORVANE_HOME", std::nullopt);
    // The program lies in app/bin, so the folder considered for it is the parent, app.
    const auto home = korvane::home_for(root / "run", root / "app" / "bin" / "korvane");
    // With both candidates passed over, the choice falls to Documents under HOME, which is made on
    // the way: only "user" existed.
    EXPECT_EQ(home.folder, root / "user" / "Documents" / "Korvane");
    EXPECT_TRUE(home.kept);
    const std::vector<std::string> notes = {
        at_root("Korvane doesn't use {root}/run as its home: its presets folder belongs to another user.", root),
        at_root("Korvane doesn't use {root}/app as its home: it belongs to another user.", root)};
    EXPECT_EQ(home.notes, notes);
}

// Without HOME the user database names the home; a user it has no home for keeps nothing, and
// nothing is made in the shared temporary folder. A temporary folder of the user's alone may
// hold the data folder.
TEST_F(Home, WithoutAHomeNothingIsMadeInTheSharedTemporaryFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "a user without an account is made with setresuid, which needs root";
    const korvane_test::TempFolder tmp("home-none");
    const fs::path root = tmp.path(), shared = root / "tmp", own = root / "own";
    for (const fs::path& f : {root / "run", root / "app", shared, own}) fs::create_directories(f);
    // 01777 is the usual mode of a shared temporary folder: everybody may write, and the sticky
    // bit keeps users from removing each other's files.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // The second folder belongs to the user without an account and, with 0700 below, is closed to
    // all others. That is the difference from `shared` that the two expectations turn on.
    ASSERT_EQ(::chown(own.c_str(), korvane_test::NO_ACCOUNT, korvane_test::NO_ACCOUNT), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    // With these four removed, only the user database and TMPDIR are left to lead to a home.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "KORVANE_HOME"}) set(name, std::nullopt);
    // Puts folder, kept and notes into one string, so that one comparison covers the whole answer
    // and an unexpected note shows up too.
    const auto choose = [&] {
        const auto home = korvane::home_for(root / "run", root / "app" / "korvane");
        std::string said = home.folder ? home.folder->string() : "none";
        said += home.kept ? " kept" : " not kept";
        for (const auto& note : home.notes) said += "\n" + note;
        return said;
    };

    set("TMPDIR", shared.string());
    EXPECT_EQ(korvane_test::as_user(korvane_test::NO_ACCOUNT, choose),
              "none not kept\nNo home folder is known for you: HOME is not set, and the user database names none, so "
              "Korvane keeps no presets, recordings or videos this time.");
    // The answer alone would not show a folder made and then given up, so the shared folder itself
    // is checked.
    EXPECT_TRUE(fs::is_empty(shared));

    set("TMPDIR", own.string());
    // The data folder takes the place of Documents here, and the string ends at " kept", so no
    // note is expected.
    EXPECT_EQ(korvane_test::as_user(korvane_test::NO_ACCOUNT, choose), (own / "Ostrel" / "Korvane").string() + " kept");
    EXPECT_TRUE(fs::is_directory(own / "Ostrel" / "Korvane" / "presets"));
    set("TMPDIR", std::nullopt);

    // Root's own account names its home.
    const auto documents = korvane::desktop::known_folder(true);
    // The expected path comes from the database entry of user 0 instead of a fixed /root, since
    // systems may place that home elsewhere. HOME is still unset at this point, so the answer
    // can't have come from there.
    struct passwd* entry = ::getpwuid(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(documents, fs::path(entry->pw_dir) / "Documents");
}

// Two rules in two steps. The first choice shows that a link to a folder counts as presets, but
// says nothing on KORVANE_HOME, which comes after the program's folder. Only the second, with the
// link gone, shows that an empty value is passed over like an unset one.
TEST_F(Home, ALinkedPresetsFolderCountsAndAnEmptyKorvaneHomeIsUnset) {
    const korvane_test::TempFolder tmp("home-links");
    const fs::path root = tmp.path();
    fs::create_directories(root / "elsewhere");
    fs::create_directories(root / "app");
    fs::create_directories(root / "run");
    fs::create_symlink(root / "elsewhere", root / "app" / "presets");
    set("KORVANE_HOME", "");
    EXPECT_EQ(korvane::home_for(root / "run", root / "app" / "korvane").folder, root / "app");

    // Removes the link, not the folder it points to, so app stops being a home.
    fs::remove(root / "app" / "presets");
    set("HOME", (root / "user").string());
    set("XDG_CONFIG_HOME", (root / "config").string());
    EXPECT_EQ(korvane::home_for(root / "run", root / "app" / "korvane").folder, root / "user" / "Documents" / "Korvane");
    set("KORVANE_HOME", std::nullopt);
}

TEST_F(Home, TheProcessRuleReadsTheWorkingFolderAndProgram) {
    // Run from a folder that is a home: none, whatever else is found.
    const korvane_test::TempFolder tmp("home-process");
    fs::create_directories(tmp.path() / "presets");
    // The working folder belongs to the whole process. It is put back at the end, before the
    // temporary folder goes, so that later tests don't start in a folder that no longer exists.
    const fs::path before = fs::current_path();
    fs::current_path(tmp.path());
    const auto home = korvane::home();
    // EXPECT and not ASSERT: a failed ASSERT would return at once and skip the line that restores
    // the working folder. No folder together with `kept` means that the working folder is the
    // home.
    EXPECT_FALSE(home.folder);
    EXPECT_TRUE(home.kept);
    fs::current_path(before);
}

// No Documents folder is known only when no home is: the note is looked at as a user the user
// database names no home for.
TEST_F(FallbackNote, NamesTheDataFolderOnlyWhenNoDocumentsFolderIsKnown) {
    if (::geteuid() != 0) GTEST_SKIP() << "a user without an account is made with setresuid, which needs root";
    const korvane_test::TempFolder tmp("fallback-note");
    const fs::path data = tmp.path() / "data";
    set("XDG_DATA_HOME", data.string());
    set("XDG_CONFIG_HOME", std::nullopt);
    set("HOME", std::nullopt);
    // Where the data folder puts the home when Documents is unknown: XDG_DATA_HOME, then
    // Ostrel/Korvane.
    const fs::path fallback = data / "Ostrel" / "Korvane";
    const std::string note =
        "No Documents folder is known for you, so your presets and recordings are kept in " + fallback.string() + ".";
    // A path given to fallback_note and the note expected for it, nullopt for none.
    struct Row {
        fs::path home;
        std::optional<std::string> note;
    };
    // The second and third rows name the same folder in other spellings and still get the note,
    // which repeats the path as it was given, trailing slash or dots included. The folder x is not
    // made here, so the match must not need it to exist.
    const Row rows[] = {
        {fallback, note},
        {fallback.string() + "/", "No Documents folder is known for you, so your presets and recordings are kept in " +
                                      fallback.string() + "/."},
        {data / "Ostrel" / "." / "Korvane" / "x" / "..", "No Documents folder is known for you, so your presets and "
                                                         "recordings are kept in " +
                                                             (data / "Ostrel" / "." / "Korvane" / "x" / "..").string() +
                                                             "."},
        {data / "Ostrel" / "korvane", std::nullopt},  // letter case counts
        {fs::path(), std::nullopt},                   // no home: the working folder
    };
    // One line for each row, with "(none)" where there is no note, so a missing note can't shift
    // the lines after it.
    const auto notes = [&] {
        std::string said;
        for (const Row& r : rows) said += korvane::fallback_note(r.home).value_or("(none)") + "\n";
        return said;
    };
    std::string expected;
    for (const Row& r : rows) expected += r.note.value_or("(none)") + "\n";
    EXPECT_EQ(korvane_test::as_user(korvane_test::NO_ACCOUNT, notes), expected);

    set("HOME", (tmp.path() / "user").string());
    // The path is the same as in the first row; only HOME has changed, and with it the note goes
    // away.
    EXPECT_EQ(korvane::fallback_note(fallback), std::nullopt) << "a Documents folder is known";
}

}  // namespace
