// The render and video commands run as the built tool and stopped from outside: killed outright
// while they write, ended by SIGTERM or Ctrl+C, or started by a user who may not write the output
// folder.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "korvane_base/read_file.hpp"
#include "support/built_paths.hpp"
#include "support/midi_writer.hpp"
#include "support/run_command.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path DEMO = fs::path(KORVANE_SOURCE_DIR) / "data" / "demo" / "first-light.mid";

// Starts the tool with these arguments, its error stream into `err` and no input or output; as
// the user `uid` when one is given (the test must be root to take another user's rights). With a
// `size_limit`, the kernel ends the tool (SIGXFSZ, no core) the moment a file it writes would grow
// past that many bytes: a kill at a known point of its write, whatever the machine's load.
pid_t start(const std::vector<std::string>& args, const fs::path& err, std::optional<uid_t> uid = std::nullopt,
            std::optional<rlim_t> size_limit = std::nullopt) {
    std::vector<char*> argv{const_cast<char*>(KORVANE_CLI)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(err_fd, 2);
        if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(126);
        if (size_limit) {
            const rlimit no_core{0, 0}, size{*size_limit, *size_limit};
            if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(126);
        }
        ::execve(KORVANE_CLI, argv.data(), environ);
        ::_exit(127);
    }
    ::close(err_fd);
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// The temporaries in `folder`, and whether one of them already holds some of the take.
std::vector<fs::path> temporaries(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".part") out.push_back(e.path());
    return out;
}

bool writing(const fs::path& folder) {
    std::error_code ec;
    for (const auto& p : temporaries(folder))
        if (fs::file_size(p, ec) > 0 && !ec) return true;
    return false;
}

// Waits until the render is writing its take into `folder`, then stops it there (SIGSTOP) and
// looks again: true when it is stopped with its temporary holding bytes, false when it ended or
// was stopped only after its write (it is then let go on to its end). The takes are FLAC, whose
// encoder fills the temporary over a while, where a WAV file is written in one go and its
// temporary may come and go between two looks.
bool caught_writing(pid_t pid, const fs::path& folder) {
    int status = 0;
    while (!writing(folder)) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::kill(pid, SIGSTOP);
    if (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return false;  // ended first
    if (writing(folder)) return true;
    ::kill(pid, SIGCONT);
    ::waitpid(pid, &status, 0);
    return false;
}

// Starts a render of the demo with these arguments and returns it stopped while it writes its
// take into `folder`; the caller sends its signal, then SIGCONT. A busy machine can let the
// write's tens of milliseconds pass between two looks: a render that ends first is undone by
// `undo` and started again, twenty times at most (nullopt then).
template <class Undo>
std::optional<pid_t> caught_render(const std::vector<std::string>& args, const fs::path& folder, Undo undo) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const pid_t pid = start(args, folder / "err.txt");
        if (caught_writing(pid, folder)) return pid;
        undo();
    }
    return std::nullopt;
}

TEST(RenderInterrupted, AKilledRenderLeavesNothingOnceTheNextRenderRuns) {
    korvane_test::TempFolder folder("render-killed");
    const fs::path out = folder.path() / "take.flac";
    for (int kill = 0; kill < 2; ++kill) {
        const auto caught = caught_render({"render", DEMO.string(), "-o", out.string()}, folder.path(),
                                          [&] { fs::remove(out); });
        ASSERT_TRUE(caught) << "twenty renders ended before they could be killed";
        const pid_t pid = *caught;
        ::kill(pid, SIGKILL);
        wait_for(pid);
        // Killed outright, a render leaves its temporary; the next one clears it before writing.
        EXPECT_EQ(temporaries(folder.path()).size(), 1u);
    }
    EXPECT_FALSE(fs::exists(out));

    // The next render need not be long to show that it clears what the killed one left: one note.
    korvane_test::MidiTrack note;
    note.note_on(0, 0, 60, 100).note_off(480, 0, 60).end();
    const auto bytes = korvane_test::midi_file(0, 480, {note});
    const fs::path song = folder.path() / "note.mid";
    std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const pid_t next = start({"render", song.string(), "-o", out.string(), "--max-tail", "0"}, folder.path() / "err.txt");
    const int status = wait_for(next);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << korvane_base::read_file(folder.path() / "err.txt").value_or("");
    EXPECT_TRUE(temporaries(folder.path()).empty());
    EXPECT_GT(fs::file_size(out), 1000u);
}

TEST(RenderInterrupted, EndedBySignalItRemovesItsTemporaryAndKeepsTheOlderFile) {
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        korvane_test::TempFolder folder("render-ended");
        const fs::path out = folder.path() / "take.flac";
        const auto older_take = [&] { std::ofstream(out, std::ios::binary | std::ios::trunc) << "an older take"; };
        older_take();
        const auto caught = caught_render({"render", DEMO.string(), "-o", out.string()}, folder.path(), older_take);
        ASSERT_TRUE(caught) << "twenty renders ended before the signal";
        const pid_t pid = *caught;
        ::kill(pid, signal_number);
        ::kill(pid, SIGCONT);
        const int status = wait_for(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        EXPECT_TRUE(temporaries(folder.path()).empty());
        EXPECT_EQ(korvane_base::read_file(out).value_or(""), "an older take");
    }
}

// A folder the user may not write is refused before the engine is built, with the write's own
// error; root may write anywhere, so the tool runs as nobody.
TEST(RenderInterrupted, AFolderTheUserMayNotWriteIsRefusedBeforeTheRender) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user; the in-process test covers this user";
    korvane_test::TempFolder folder("render-not-ours");
    ::chmod(folder.path().c_str(), 0755);
    const fs::path locked = folder.path() / "locked";
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0755);  // root's own: nobody may not write in it
    const fs::path err = folder.path() / "err.txt";
    const uid_t nobody = 65534;
    // A checkout under a folder only its owner may enter (a private temporary folder) keeps the
    // tool from nobody altogether: exec fails with 127 before the tool can refuse anything.
    if (WEXITSTATUS(wait_for(start({"--version"}, err, nobody))) == 127)
        GTEST_SKIP() << "the tool's folder is closed to other users";
    for (const auto& [option, message] : std::vector<std::pair<std::string, std::string>>{
             {"-o", "cannot write " + (locked / "out.wav").string() + ": Permission denied (os error 13)"},
             {"--load-report", "cannot write load report " + (locked / "load.json").string() + ": Permission denied (os error 13)"}}) {
        SCOPED_TRACE(option);
        std::vector<std::string> args = {"render", DEMO.string(), "-o", (folder.path() / "free.wav").string()};
        if (option == "-o") args[3] = (locked / "out.wav").string();
        else args.insert(args.end(), {"--load-report", (locked / "load.json").string()});
        const int status = wait_for(start(args, err, nobody));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_EQ(korvane_base::read_file(err).value_or(""), "error: " + message + "\n");
        EXPECT_TRUE(fs::is_empty(locked));
        EXPECT_FALSE(fs::exists(folder.path() / "free.wav"));
    }
}

// A song of `notes` half-second notes.
void write_notes(const fs::path& path, int notes) {
    korvane_test::MidiTrack t;
    for (int n = 0; n < notes; ++n) t.note_on(0, 0, 60 + n % 12, 100).note_off(480, 0, 60 + n % 12);
    t.end();
    const auto bytes = korvane_test::midi_file(0, 960, {t});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Starts a video of `song` into `out`/v.mp4 and returns it stopped (SIGSTOP) while its temporary
// is in `out`: from the moment the job reserves its name until the finished video takes it. A
// video that ends first is started again, twenty times at most (nullopt then).
std::optional<pid_t> caught_video(const fs::path& song, const fs::path& out) {
    const std::vector<std::string> args = {"video", song.string(), "-o", (out / "v.mp4").string(), "--software",
                                           "--no-end-card", "--landscape", "--set", "amp_on=0"};
    for (int attempt = 0; attempt < 20; ++attempt) {
        fs::remove_all(out);
        fs::create_directory(out);
        const pid_t pid = start(args, out.parent_path() / "err.txt");
        int status = 0;
        bool ended = false;
        while (temporaries(out).empty() && !ended) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (ended) continue;
        ::kill(pid, SIGSTOP);
        if (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) continue;  // ended first
        if (!temporaries(out).empty()) return pid;
        ::kill(pid, SIGCONT);
        ::waitpid(pid, &status, 0);
    }
    return std::nullopt;
}

TEST(VideoInterrupted, EndedBySignalItLeavesNothing) {
    korvane_test::TempFolder folder("video-ended");
    const fs::path song = folder.path() / "song.mid", out = folder.path() / "out";
    write_notes(song, 4);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        const auto caught = caught_video(song, out);
        ASSERT_TRUE(caught) << "twenty videos ended before the signal";
        ::kill(*caught, signal_number);
        ::kill(*caught, SIGCONT);
        const int status = wait_for(*caught);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        EXPECT_TRUE(fs::is_empty(out)) << fs::directory_iterator(out)->path();
    }
}

// The folder of the output removed while the video is made: the failure names the video and says
// why once, whichever step meets the missing folder.
TEST(VideoInterrupted, AFolderRemovedMeanwhileIsNamedOnce) {
    korvane_test::TempFolder folder("video-folder-gone");
    const fs::path song = folder.path() / "song.mid", out = folder.path() / "out";
    write_notes(song, 4);
    const auto caught = caught_video(song, out);
    ASSERT_TRUE(caught) << "twenty videos ended before the folder could be removed";
    fs::remove_all(out);
    ::kill(*caught, SIGCONT);
    const int status = wait_for(*caught);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string video = (out / "v.mp4").string();
    const std::string said = korvane_base::read_file(folder.path() / "err.txt").value_or("");
    const std::string gone = "No such file or directory";
    EXPECT_TRUE(said == "error: The video couldn't be made: " + video + ": " + gone + ".\n" ||
                said == "error: The video couldn't be finished (" + video + ": " + gone + " (os error 2)).\n" ||
                said == "error: The video couldn't be saved (" + video + ": " + gone + " (os error 2)).\n")
        << said;
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace

namespace {

// Kill tests of the tool's two long writes, run in batches at once: each child is ended by the
// kernel when a file it writes would pass a random size below that of a whole take, so every kill
// falls inside its write at a random point of it, however busy the machine.
struct KillRound {
    std::vector<std::string> args;
};

// Starts `kills` runs, `at_once` at a time, each cut off at a random size below `whole` bytes.
// Returns how many were killed inside a write. (A run that starts its write clears the temporaries
// that runs killed before it left, so what is left in the end is the last writers'.)
int kill_rounds(const KillRound& round, int kills, int at_once, std::uintmax_t whole, std::mt19937& random) {
    std::uniform_int_distribution<rlim_t> cut(1, whole - 1);
    int landed = 0;
    for (int done = 0; done < kills; done += at_once) {
        std::vector<pid_t> runs;
        for (int k = 0; k < at_once && done + k < kills; ++k) runs.push_back(start(round.args, "/dev/null", std::nullopt, cut(random)));
        for (const pid_t pid : runs) {
            const int status = wait_for(pid);
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) ++landed;
        }
    }
    return landed;
}

// One run to the end; its exit status.
int whole_run(const KillRound& round, const fs::path& err) { return wait_for(start(round.args, err)); }

std::vector<std::string> hidden_temporaries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".") && name.ends_with(".part")) out.push_back(name);
    }
    return out;
}

void write_song(const fs::path& path, int seconds) {
    korvane_test::MidiTrack t;
    for (int s = 0; s < seconds; ++s) t.note_on(0, 0, 60 + s % 12, 100).note_off(480, 0, 60 + s % 12);
    t.end();
    const auto bytes = korvane_test::midi_file(0, 480, {t});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(KilledTool, RendersKilledAtRandomLeaveOnlyWholeTakesOnceTheNextRuns) {
    korvane_test::TempFolder folder("render-kills");
    const fs::path song = folder.path() / "song.mid";
    write_song(song, 6);
    const fs::path err = folder.path() / "err.txt";
    const fs::path out = folder.path() / "out";
    fs::create_directory(out);
    std::mt19937 random(87);
    const auto round_for = [&](int n) {
        return KillRound{{"render", song.string(), "-o", (out / fmt::format("take_{}.flac", n)).string()}};
    };
    const int status = whole_run(round_for(0), err);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << korvane_base::read_file(err).value_or("");
    // Every kill lands inside a write and leaves its temporary (until the next write there).
    const std::uintmax_t whole = fs::file_size(out / "take_0.flac");
    int landed = 0;
    for (int n = 1; n <= 4; ++n) landed += kill_rounds(round_for(n), 5, 5, whole, random);
    EXPECT_EQ(landed, 20);
    EXPECT_NE(hidden_temporaries(out), std::vector<std::string>{}) << "nothing left for the next run to clear";
    const int last = whole_run(round_for(5), err);
    ASSERT_TRUE(WIFEXITED(last) && WEXITSTATUS(last) == 0) << korvane_base::read_file(err).value_or("");

    EXPECT_EQ(hidden_temporaries(out), std::vector<std::string>{});
    for (const auto& e : fs::directory_iterator(out))
        EXPECT_FALSE(korvane_test::run_command("flac -t -s '" + e.path().string() + "' 2>&1").starts_with("failed"))
            << e.path();
    EXPECT_TRUE(fs::exists(out / "take_0.flac") && fs::exists(out / "take_5.flac"));
}

TEST(KilledTool, VideosKilledAtRandomLeaveOnlyWholeVideosAndTheNextIsNumberedAfterThem) {
    korvane_test::TempFolder folder("video-kills");
    const fs::path song = folder.path() / "song.mid";
    write_song(song, 1);
    ::setenv("HOME", folder.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    const fs::path videos = folder.path() / "Documents" / "Korvane" / "videos";
    fs::create_directories(videos);
    // The amplifier off: its build would add to every run and nothing to what is tested.
    const KillRound round{{"video", song.string(), "--title", "Kept", "--software", "--no-end-card", "--landscape", "--set", "amp_on=0"}};
    const fs::path err = folder.path() / "err.txt";
    std::mt19937 random(1215);
    const int status = whole_run(round, err);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << korvane_base::read_file(err).value_or("");
    std::uintmax_t whole = 0;
    for (const auto& e : fs::directory_iterator(videos)) whole = fs::file_size(e.path());
    ASSERT_GT(whole, 1u);
    EXPECT_EQ(kill_rounds(round, 8, 4, whole, random), 8);
    EXPECT_NE(hidden_temporaries(videos), std::vector<std::string>{}) << "nothing left for the next run to clear";

    // The last kept video's number: "Kept_{date}.mp4" is the first, then "_2", "_3" and so on.
    unsigned last_kept = 0;
    std::string base;
    for (const auto& e : fs::directory_iterator(videos)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".")) continue;
        ASSERT_TRUE(name.starts_with("Kept_") && name.ends_with(".mp4")) << name;
        const std::string stem = e.path().stem().string();
        const auto us = stem.rfind('_');
        const bool numbered = stem.size() - us - 1 < 10;
        last_kept = std::max(last_kept, numbered ? static_cast<unsigned>(std::stoul(stem.substr(us + 1))) : 1u);
        if (!numbered) base = stem;
    }
    ASSERT_FALSE(base.empty()) << "the first, uncut video is kept";
    const int next = whole_run(round, err);
    ASSERT_TRUE(WIFEXITED(next) && WEXITSTATUS(next) == 0) << korvane_base::read_file(err).value_or("");
    EXPECT_TRUE(fs::exists(videos / fmt::format("{}_{}.mp4", base, last_kept + 1))) << last_kept;

    EXPECT_EQ(hidden_temporaries(videos), std::vector<std::string>{});
    for (const auto& e : fs::directory_iterator(videos)) {
        const auto probed = korvane_test::run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                                      e.path().string() + "' 2>&1");
        EXPECT_FALSE(probed.starts_with("failed") || probed.find("rror") != std::string::npos) << e.path() << probed;
    }
}

}  // namespace
