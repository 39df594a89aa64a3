/*
 * Exercises the file side of making a video in throwaway folders: picking a dated name that
 * nothing holds, reserving it through a temporary, moving the finished video into place and
 * clearing up what is left over. A name comes from the title and the local date, and a number is
 * added when that name is taken. Temporaries never count as taken names, and a rename or save onto
 * an existing file fails with both files intact. The sweep decides from a temporary's name
 * together with its age or the process id in it, so the tests set file times and use one dead and
 * one live process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "korvane/video/make/files.hpp"
#include "korvane/video/run.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvane::video::make;

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    // tm counts years from 1900 and months from 0, hence the two additions; the padding gives
    // 2026-01-05 rather than 2026-1-5.
    return fmt::format("{:04}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(VideoFiles, NamesOfNewVideos) {
    const korvane_test::TempFolder tmp("video-names");
    const fs::path& dir = tmp.path();
    const std::string date = today();
    struct Case {
        const char* title;
        std::string name;
    };
    // Spaces become underscores, hyphens and underscores stay, other ASCII punctuation goes, and
    // the UTF-8 bytes of accented letters are kept. A title with nothing left falls back to
    // "video".
    const Case cases[] = {
        {"Moon River", "Moon_River_" + date + ".mp4"},
        {"?!.,", "video_" + date + ".mp4"},
        {"", "video_" + date + ".mp4"},
        {"Caf\xC3\xA9 No\xC3\xABl (take 2)", "Caf\xC3\xA9_No\xC3\xABl_take_2_" + date + ".mp4"},
        {"a-b_c/d", "a-b_cd_" + date + ".mp4"},
    };
    // unused only picks a name and creates nothing: two of the cases expect the same video_ name,
    // and the second still gets it without a number.
    for (const auto& c : cases) EXPECT_EQ(unused(dir, c.title), dir / c.name) << c.title;
    touch(dir / ("Moon_River_" + date + ".mp4"));
    EXPECT_EQ(unused(dir, "Moon River"), dir / ("Moon_River_" + date + "_2.mp4"));
    fs::create_directory(dir / ("Moon_River_" + date + "_2.mp4"));
    EXPECT_EQ(unused(dir, "Moon River"), dir / ("Moon_River_" + date + "_3.mp4")) << "a folder takes the name too";
}

TEST(VideoFiles, FreeSpaceAndTheGuard) {
    const korvane_test::TempFolder tmp("video-guard");
    // value_or(0) makes a failed query fail the test just as a full drive would.
    EXPECT_GT(free_space(tmp.path()).value_or(0), 0u);
    EXPECT_EQ(free_space(tmp.path() / "no" / "such"), std::nullopt);
    const auto file = tmp.path() / "v.mp4.part";
    // The guard on the next line lives only inside its braces, and the file goes when that scope
    // ends.
    touch(file);
    { Unfinished guard(file); }
    EXPECT_FALSE(fs::exists(file));
    { Unfinished gone(file); }  // nothing there: no complaint
}

TEST(VideoFiles, ReservedNamesAndRenamesThatNeverReplace) {
    const korvane_test::TempFolder tmp("video-reserve");
    const fs::path& dir = tmp.path();
    const std::string base = "Moon_River_" + today();
    touch(dir / (base + ".mp4"));
    // Temporaries take no name: a video's number follows the kept videos alone.
    touch(dir / ("." + base + "_2.mp4.12345.0.part"));
    touch(dir / (base + "_3.mp4.part"));  // an older version's temporary, visible
    // The plain name is held by a kept video. The hidden temporary for _2 and the visible one for
    // _3 don't count, so 2 is the first free number.
    EXPECT_EQ(unused(dir, "Moon River"), dir / (base + "_2.mp4"));
    const auto names = reserve(dir, "Moon River");
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->final, dir / (base + "_2.mp4"));
    // Hidden, the final name's with the writer's pid, and the suffix once.
    const std::string start = "." + base + "_2.mp4." + std::to_string(::getpid()) + ".";
    // Only the start and end of the names are fixed; what stands between the pid and the suffix is
    // left open and must differ between the two.
    for (const auto& part : {names->part, names->part2}) {
        EXPECT_EQ(part.parent_path(), dir);
        EXPECT_TRUE(part.filename().string().starts_with(start)) << part;
        EXPECT_TRUE(part.filename().string().ends_with(".part")) << part;
    }
    EXPECT_NE(names->part, names->part2);
    // The first temporary is already on disk, empty, when reserve returns; the second is only a
    // name so far.
    EXPECT_EQ(fs::file_size(names->part), 0u);
    EXPECT_FALSE(fs::exists(names->part2));
    EXPECT_EQ(reserve(dir / "missing", "x").error(), ENOENT);

    touch(dir / "a");
    std::ofstream(dir / "b") << "kept";
    // A plain POSIX rename would silently replace b. Here the call reports the errno value, and
    // both files must survive.
    EXPECT_EQ(rename_new(dir / "a", dir / "b").error(), EEXIST);
    EXPECT_TRUE(fs::exists(dir / "a"));
    std::ifstream kept(dir / "b");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    EXPECT_TRUE(rename_new(dir / "a", dir / "c").has_value());
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_TRUE(fs::exists(dir / "c"));
}

std::string content(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The video command's last step: a file that appeared at the named output while the video was
// made is kept, and the message says where the video is.
TEST(VideoFiles, SavingUnderTheNamedOutputNeverReplaces) {
    const korvane_test::TempFolder tmp("video-save-as");
    const fs::path& dir = tmp.path();
    std::ofstream(dir / "made.mp4") << "video";
    std::ofstream(dir / "v.mp4") << "appeared meanwhile";
    // The third argument is the name the message uses for the output, here the short "v.mp4"
    // instead of the full path.
    const auto kept = korvane::video::save_as(dir / "made.mp4", dir / "v.mp4", "v.mp4");
    ASSERT_FALSE(kept.has_value());
    EXPECT_EQ(kept.error(), "v.mp4: a file appeared there while the video was made and is kept; the video is " +
                                (dir / "made.mp4").string());
    EXPECT_EQ(content(dir / "v.mp4"), "appeared meanwhile");
    EXPECT_EQ(content(dir / "made.mp4"), "video");

    // The refusal left made.mp4 where it was, so the same video can still be saved under another
    // name.
    const auto saved = korvane::video::save_as(dir / "made.mp4", dir / "w.mp4", "w.mp4");
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, dir / "w.mp4");
    EXPECT_EQ(content(dir / "w.mp4"), "video");
    EXPECT_FALSE(fs::exists(dir / "made.mp4"));
}

TEST(VideoFiles, SweepTakesOnlyOldTemporaries) {
    const korvane_test::TempFolder tmp("video-sweep");
    const fs::path& dir = tmp.path();
    const auto now = std::chrono::system_clock::now();
    struct Case {
        const char* name;
        int age_seconds;
        bool stays;
    };
    // A dated temporary goes only when it is more than 120 seconds old: 121 goes, 120 stays, and a
    // time in the future (-600) stays. The name must hold a full date before .mp4.part or
    // .mp4.part2, with a number allowed after the date; a one-digit month doesn't match.
    const Case cases[] = {
        {"a_2026-01-01.mp4.part", 600, false},  {"b_2026-01-01.mp4.part2", 121, false},
        {"c_2026-01-01.mp4.part", 30, true},    {"d_2026-01-01.mp4.part", 120, true},
        {"e_2026-01-01.mp4.part", -600, true},  {"f_2026-01-01.mp4", 600, true},
        {"notes.part", 600, true},              {"plain.mp4.part", 600, true},
        {"g_2026-01-01_3.mp4.part2", 600, false}, {"h_2026-1-01.mp4.part", 600, true},
    };
    for (const auto& c : cases) {
        touch(dir / c.name);
        // Counted back from the same now that sweep is given, so the 120 and 121 second cases
        // don't depend on how long the test takes.
        const auto when = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - c.age_seconds;
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / c.name).c_str(), times, 0), 0);
    }
    fs::create_directory(dir / "old.mp4.part");
    // Today's temporaries: a killed job's goes at once, whatever its age; a running one's stays.
    const pid_t gone = ::fork();
    // _exit ends the child without running destructors or exit handlers, which could otherwise
    // delete the test's folder. Once waitpid has reaped it, its pid no longer names a process; an
    // unreaped child would still count as existing.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string killed = ".k_2026-01-01.mp4." + std::to_string(gone) + ".0.part";
    const std::string running = ".r_2026-01-01.mp4." + std::to_string(::getpid()) + ".0.part";
    touch(dir / killed);
    touch(dir / running);
    sweep(dir, now);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.stays) << c.name;
    EXPECT_FALSE(fs::exists(dir / killed));
    EXPECT_TRUE(fs::exists(dir / running));
    EXPECT_TRUE(fs::exists(dir / "old.mp4.part")) << "folders are not swept";
    sweep(dir / "missing", now);  // nothing to list: nothing happens
}

}  // namespace
