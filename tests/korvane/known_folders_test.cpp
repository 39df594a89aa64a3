/*
 * Checks where the documents, roaming and fallback folders land for given environment settings. A
 * temporary folder supplies two real user-dirs.dirs files, and each table row sets or removes the
 * four variables for the whole process before the lookups run. The lookups must therefore read the
 * environment afresh on each call, or a row would see the answers of the row before it.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "korvane/desktop/known_folders.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

// An empty optional removes the variable instead of setting it to empty text, and the 1 lets
// setenv replace what the previous row left.
void set(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

// The XDG settings each case starts from, and where the folders then are.
TEST(KnownFolders, FollowTheXdgSettings) {
    const korvane_test::TempFolder tmp("known-folders");
    const fs::path& dir = tmp.path();
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                       "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    // A documents path outside $HOME has to come back as written, with no home put before it.
    fs::create_directories(dir / "absolute");
    std::ofstream(dir / "absolute" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n";
    const std::string home = (dir / "home").string();
    using P = std::optional<fs::path>;
    struct Case {
        std::optional<std::string> home, config, data, tmpdir;
        P documents, roaming;
        P fallback;
    };
    // In the third row the relative XDG_DATA_HOME counts as unset, so the fallback moves under
    // HOME.
    const Case cases[] = {
        {home, (dir / "config").string(), "/data", {}, fs::path(home) / "Dokumente", dir / "config", "/data/Ostrel/Korvane"},
        {home, (dir / "absolute").string(), {}, {}, fs::path("/srv/papers"), dir / "absolute",
         fs::path(home) / ".local/share/Ostrel/Korvane"},
        {home, {}, "relative/data", {}, fs::path(home) / "Documents", fs::path(home) / ".config",
         fs::path(home) / ".local/share/Ostrel/Korvane"},
        // Without HOME the user database names the home, which differs from machine to machine:
        // the home rule's tests look at that as a user it names none for.
    };
    for (const auto& c : cases) {
        set("HOME", c.home);
        set("XDG_CONFIG_HOME", c.config);
        set("XDG_DATA_HOME", c.data);
        set("TMPDIR", c.tmpdir);
        EXPECT_EQ(korvane::desktop::known_folder(true), c.documents);
        EXPECT_EQ(korvane::desktop::known_folder(false), c.roaming);
        // No documents folder must give no result, not a bare relative "Korvane".
        EXPECT_EQ(korvane::documents_folder(), c.documents ? P(*c.documents / "Korvane") : P{});
        EXPECT_EQ(korvane::fallback_folder(), c.fallback);
    }
}

}  // namespace
