#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/stand_ins.hpp"
#include "korvane/desktop/shell.hpp"
#include "korvane/desktop/workers.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Open, HandsTheTargetOverAsOneArgument) {
    const korvane_test::StandIns helpers("open");
    // Spaces, quotes and a semicolon would split or end the command if a shell read it. One pair
    // of brackets in the record proves that it arrived as a single argument.
    const std::string target = "/songs/my song; \"take 2\" 'final'.flac";
    ASSERT_TRUE(korvane::desktop::open(target));
    EXPECT_EQ(helpers.args_of("xdg-open"), "[" + target + "]");

    // The old record has to go, or args_of would find it at once and not wait for the second run.
    fs::remove(helpers.log() / "xdg-open.args");
    ASSERT_TRUE(korvane::desktop::open("https://help.korvane.invalid/"));
    EXPECT_EQ(helpers.args_of("xdg-open"), "[https://help.korvane.invalid/]");
}

TEST(Open, WithoutAnOpenerSaysWhy) {
    const korvane_test::TempFolder empty("open-none");
    const char* old = ::getenv("PATH");
    // Copied before setenv, which may make the pointer from getenv invalid.
    const std::string kept = old ? old : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    // PATH names just an empty folder, so starting xdg-open fails with error 2. PATH is put back
    // before the first ASSERT, which could leave the test early.
    auto opened = korvane::desktop::open("/tmp/x.flac");
    ::setenv("PATH", kept.c_str(), 1);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "could not open /tmp/x.flac: No such file or directory (os error 2)");
}

TEST(ShowInFolder, AsksTheFileManagerForTheFileByItsUri) {
    const korvane_test::StandIns helpers("show");
    // The name holds characters that need escaping in the URI: the space becomes %20, the comma
    // %2C, # %23 and % itself %25. An unescaped comma would also split the value, since dbus-send
    // separates array items with commas.
    const fs::path file = helpers.root() / "take 1, final #2%.flac";
    std::ofstream(file) << "x";
    ASSERT_TRUE(korvane::desktop::show_in_folder(file));
    const auto args = helpers.args_of("dbus-send");
    // Stopped before the ASSERT, whose failure would return from the test with the workers still
    // there.
    korvane::desktop::stop_workers();
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, "[--session][--print-reply][--reply-timeout=5000][--dest=org.freedesktop.FileManager1]"
                     "[--type=method_call][/org/freedesktop/FileManager1][org.freedesktop.FileManager1.ShowItems]"
                     "[array:string:file://" +
                         helpers.root().string() + "/take%201%2C%20final%20%232%25.flac][string:]");
    EXPECT_FALSE(fs::exists(helpers.log() / "xdg-open.args")) << "the file manager answered";
}

TEST(ShowInFolder, OpensTheFolderWhenTheFileManagerFails) {
    const korvane_test::StandIns helpers("show-fallback");
    // Status 1 with a message on standard error plays a session that has no file manager on the
    // bus.
    helpers.answer("dbus-send", "", 1,
                   "Error org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.FileManager1 was not "
                   "provided by any .service files\n");
    const fs::path file = helpers.root() / "song.flac";
    std::ofstream(file) << "x";
    // The capture starts before the call and ends after the workers are stopped, so that a message
    // written from a worker falls inside it.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(korvane::desktop::show_in_folder(file));
    const auto opened = helpers.args_of("xdg-open");
    korvane::desktop::stop_workers();
    const std::string said = testing::internal::GetCapturedStderr();
    // The folder that holds the file is opened, not the file, which xdg-open would hand to a
    // player.
    EXPECT_EQ(opened, "[" + helpers.root().string() + "]");
    EXPECT_EQ(said,
              "Show in the file manager: Error org.freedesktop.DBus.Error.ServiceUnknown: The name "
              "org.freedesktop.FileManager1 was not provided by any .service files; opening the folder instead\n");
}

TEST(ShowInFolder, RefusesWhatCannotBeShownWithoutStartingAnything) {
    const korvane_test::StandIns helpers("show-refused");
    auto empty = korvane::desktop::show_in_folder("");
    ASSERT_FALSE(empty);
    // The message begins with the path, which is empty here, hence the leading colon.
    EXPECT_EQ(empty.error(), ": cannot make an empty path absolute");

    const fs::path gone = helpers.root() / "deleted.flac";
    auto missing = korvane::desktop::show_in_folder(gone);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), gone.string() + " isn't there any more.");

    const fs::path before = fs::current_path();
    fs::current_path(helpers.root());
    // The result is kept and the working folder restored before anything is asserted, so a failure
    // can't leave later tests in a removed folder.
    auto relative = korvane::desktop::show_in_folder("deleted.flac");
    fs::current_path(before);
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), gone.string() + " isn't there any more.") << "made absolute first";
    EXPECT_EQ(korvane::desktop::workers_running(), 0u);
    // No run is expected, so the wait is cut to 50 ms; the default would spend its full ten
    // seconds here.
    EXPECT_FALSE(helpers.args_of("dbus-send", 50ms));
}

TEST(Copy, GivesXclipTheTextAsItIs) {
    const korvane_test::StandIns helpers("copy");
    // Line breaks, quotes and a final newline must arrive unchanged, and empty text must still
    // reach xclip: input_of then gives "" and not nullopt.
    for (const std::string text : {"a\nb", "", "ünï \"quoted\"; done\n"}) {
        ASSERT_TRUE(korvane::desktop::copy(text)) << text;
        EXPECT_EQ(helpers.args_of("xclip"), "[-selection][clipboard][-i]");
        EXPECT_EQ(helpers.input_of("xclip"), text);
    }
    helpers.answer("xclip", "", 1, "Error: Can't open display: (null)\n");
    auto refused = korvane::desktop::copy("x");
    ASSERT_FALSE(refused);
    // The helper's own message is passed on after the prefix, without its final newline.
    EXPECT_EQ(refused.error(), "the clipboard: Error: Can't open display: (null)");
}

TEST(Copy, AWindowProgramsClipboardTakesTheTextWhileItRuns) {
    const korvane_test::StandIns helpers("copy-window");
    // Static, so that the lambda can use both without capturing anything.
    static bool video_runs = false;
    static std::string taken;
    // The hook has three answers: nullopt leaves the text to xclip, an empty expected means it was
    // taken, and an error would mean that taking it failed.
    korvane::desktop::set_window_clipboard(
        [](std::string_view text) -> std::optional<std::expected<void, std::string>> {
            if (!video_runs) return std::nullopt;
            taken = text;
            return std::expected<void, std::string>{};
        });
    video_runs = true;
    ASSERT_TRUE(korvane::desktop::copy("in the window"));
    EXPECT_EQ(taken, "in the window");
    // No input file means that xclip was not run as well.
    EXPECT_FALSE(helpers.input_of("xclip"));
    video_runs = false;
    ASSERT_TRUE(korvane::desktop::copy("no window yet"));
    EXPECT_EQ(helpers.input_of("xclip"), "no window yet");
    // Taken out again, or later copies in this process would still go through the hook.
    korvane::desktop::set_window_clipboard(nullptr);
}

TEST(OsVersion, NamesTheSystemFromItsReleaseFile) {
    utsname u{};
    ASSERT_EQ(::uname(&u), 0);
    const std::string kernel = std::string(", kernel ") + u.release;
    struct Row {
        const char* etc;  // nullptr: no file
        const char* usr_lib;
        std::string name;
    };
    const Row rows[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "PRETTY_NAME=Other",
         "Debian GNU/Linux 12 (bookworm)"},
        {nullptr, "ID=fedora\nPRETTY_NAME=Fedora\n", "Fedora"},
        {"ID=custom\n", "PRETTY_NAME='Custom OS 1'\n", "Custom OS 1"},
        {"PRETTY_NAME=\"My \\\"OS\\\" \\\\ 2\"\n", nullptr, "My \"OS\" \\ 2"},
        {"PRETTY_NAME=\"\"\n", nullptr, "Linux"},
        {nullptr, nullptr, "Linux"},
    };
    int n = 0;
    for (const Row& r : rows) {
        const korvane_test::TempFolder root("os-version-" + std::to_string(n++));
        if (r.etc) {
            fs::create_directories(root.path() / "etc");
            std::ofstream(root.path() / "etc" / "os-release") << r.etc;
        }
        if (r.usr_lib) {
            fs::create_directories(root.path() / "usr" / "lib");
            std::ofstream(root.path() / "usr" / "lib" / "os-release") << r.usr_lib;
        }
        EXPECT_EQ(korvane::desktop::os_version(root.path()), r.name + kernel);
    }
}

// The match is exact and minds letter case: "Default" comes back as it is.
TEST(ShownName, OnlyTheExactDefaultIsRenamed) {
    EXPECT_EQ(korvane::shown_name("default"), "Durezad Ezurazev Udediv");
    EXPECT_EQ(korvane::shown_name("Default"), "Default");
    EXPECT_EQ(korvane::shown_name("Warm Nylon"), "Warm Nylon");
}

}  // namespace
