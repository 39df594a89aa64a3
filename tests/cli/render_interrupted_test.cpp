// The render command run as the built tool and stopped from outside: killed outright while it
// writes, ended by SIGTERM or Ctrl+C, or started by a user who may not write the output folder.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvane_base/read_file.hpp"
#include "support/built_paths.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path DEMO = fs::path(KORVANE_SOURCE_DIR) / "data" / "demo" / "first-light.mid";

// Starts the tool with these arguments, its error stream into `err` and no input or output; as
// the user `uid` when one is given (the test must be root to take another user's rights).
pid_t start(const std::vector<std::string>& args, const fs::path& err, std::optional<uid_t> uid = std::nullopt) {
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

// Waits until the render is writing its take into `folder`; false when it ended first. The takes
// are FLAC, whose encoder fills the temporary over a while, where a WAV file is written in one go
// and its temporary may come and go between two looks.
bool caught_writing(pid_t pid, const fs::path& folder) {
    while (!writing(folder)) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// Starts a render of the demo with these arguments and returns it once it is writing its take
// into `folder`. The write takes some tens of milliseconds, which a busy machine can let pass
// between two looks: a render that ends first is undone by `undo` and started again, five times
// at most (nullopt then).
template <class Undo>
std::optional<pid_t> caught_render(const std::vector<std::string>& args, const fs::path& folder, Undo undo) {
    for (int attempt = 0; attempt < 5; ++attempt) {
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
        ASSERT_TRUE(caught) << "five renders ended before they could be killed";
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
        ASSERT_TRUE(caught) << "five renders ended before the signal";
        const pid_t pid = *caught;
        ::kill(pid, signal_number);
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
             {"--load-report", "cannot write load report: Permission denied (os error 13)"}}) {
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

}  // namespace
