#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "korvane/desktop/home.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

void set(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

struct Case {
    const char* what;
    std::vector<std::string> folders;  // made first, under the case's root
    std::vector<std::string> files;    // empty files
    std::string working;
    std::string program;
    std::optional<std::string> korvane_home;  // under the root
    bool documents_known = true;              // HOME set (to root/user)
    std::optional<std::string> home;          // expected, under the root
    std::vector<std::string> absent;          // must not exist afterwards
};

TEST(Home, ChoosesAsTheStartUpRuleSays) {
    const Case cases[] = {
        {"working folder with presets: stays there, KORVANE_HOME unread",
         {"run/presets", "app/bin"}, {}, "run", "app/bin/korvane", "made", true, {}, {"made", "user/Documents"}},
        {"working folder with tests/listen only", {"run/tests/listen", "app/bin"}, {}, "run", "app/bin/korvane", {}, true,
         {}, {"user/Documents"}},
        {"program in bin/ of a home: its parent, unchanged", {"run", "app/bin", "app/presets"}, {}, "run",
         "app/bin/korvane", "made", true, "app", {"made", "app/bin/presets"}},
        {"home four folders above the program's folder", {"run", "a/presets", "a/1/2/3/4"}, {}, "run",
         "a/1/2/3/4/korvane", {}, true, "a", {}},
        {"five folders above is too far", {"run", "a/presets", "a/1/2/3/4/5"}, {}, "run", "a/1/2/3/4/5/korvane", {},
         true, "user/Documents/Korvane", {}},
        {"a presets file makes no home", {"run", "app"}, {"app/presets"}, "run", "app/korvane", "made", true, "made", {}},
        {"KORVANE_HOME that does not exist yet is made", {"run", "app"}, {}, "run", "app/korvane", "new/home", true,
         "new/home", {"user/Documents"}},
        {"KORVANE_HOME that cannot be made: no home, nothing else tried", {"run", "app"}, {"blocked"}, "run",
         "app/korvane", "blocked/home", true, {}, {"user/Documents"}},
        {"Documents known: its Korvane folder", {"run", "app"}, {}, "run", "app/korvane", {}, true,
         "user/Documents/Korvane", {}},
        {"no Documents folder: the data folder", {"run", "app"}, {}, "run", "app/korvane", {}, false,
         "data/Ostrel/Korvane", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const korvane_test::TempFolder tmp("home-" + std::to_string(n++));
        const fs::path root = tmp.path();
        for (const auto& f : c.folders) fs::create_directories(root / f);
        for (const auto& f : c.files) std::ofstream(root / f).put('x');
        fs::create_directories(root / "config");  // no user-dirs.dirs: Documents is HOME's
        set("XDG_CONFIG_HOME", (root / "config").string());
        set("XDG_DATA_HOME", (root / "data").string());
        set("HOME", c.documents_known ? std::optional((root / "user").string()) : std::nullopt);
        set("KORVANE_HOME", c.korvane_home ? std::optional((root / *c.korvane_home).string()) : std::nullopt);

        const auto home = korvane::home_for(root / c.working, root / c.program);
        if (c.home) {
            ASSERT_TRUE(home);
            EXPECT_EQ(*home, root / *c.home);
            EXPECT_TRUE(korvane::is_home(*home));
        } else {
            EXPECT_FALSE(home) << *home;
        }
        for (const auto& a : c.absent) EXPECT_FALSE(fs::exists(root / a)) << a;
    }
    set("KORVANE_HOME", std::nullopt);
}

TEST(Home, ALinkedPresetsFolderCountsAndAnEmptyKorvaneHomeIsUnset) {
    const korvane_test::TempFolder tmp("home-links");
    const fs::path root = tmp.path();
    fs::create_directories(root / "elsewhere");
    fs::create_directories(root / "app");
    fs::create_directories(root / "run");
    fs::create_symlink(root / "elsewhere", root / "app" / "presets");
    set("KORVANE_HOME", "");
    EXPECT_EQ(korvane::home_for(root / "run", root / "app" / "korvane"), root / "app");

    fs::remove(root / "app" / "presets");
    set("HOME", (root / "user").string());
    set("XDG_CONFIG_HOME", (root / "config").string());
    EXPECT_EQ(korvane::home_for(root / "run", root / "app" / "korvane"), root / "user" / "Documents" / "Korvane");
    set("KORVANE_HOME", std::nullopt);
}

TEST(Home, TheProcessRuleReadsTheWorkingFolderAndProgram) {
    // Run from a folder that is a home: none, whatever else is found.
    const korvane_test::TempFolder tmp("home-process");
    fs::create_directories(tmp.path() / "presets");
    const fs::path before = fs::current_path();
    fs::current_path(tmp.path());
    EXPECT_FALSE(korvane::home());
    fs::current_path(before);
}

TEST(FallbackNote, NamesTheDataFolderOnlyWhenNoDocumentsFolderIsKnown) {
    const korvane_test::TempFolder tmp("fallback-note");
    const fs::path data = tmp.path() / "data";
    set("XDG_DATA_HOME", data.string());
    set("XDG_CONFIG_HOME", std::nullopt);
    set("HOME", std::nullopt);
    const fs::path fallback = data / "Ostrel" / "Korvane";
    const std::string note =
        "No Documents folder is known for you, so your presets and recordings are kept in " + fallback.string() + ".";
    struct Row {
        fs::path home;
        std::optional<std::string> note;
    };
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
    for (const Row& r : rows) EXPECT_EQ(korvane::fallback_note(r.home), r.note) << r.home;

    set("HOME", (tmp.path() / "user").string());
    EXPECT_EQ(korvane::fallback_note(fallback), std::nullopt) << "a Documents folder is known";
}

}  // namespace
