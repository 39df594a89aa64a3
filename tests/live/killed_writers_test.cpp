// The desktop program's writers killed outright (SIGKILL) at random moments of their write: a
// take's save and a render from the window, each in a child process. Nothing half-written may
// stay: every file kept is a whole FLAC stream, and the next write into the folder, or the
// program's next start, clears the temporaries the killed writers left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "app_fixture.hpp"
#include "korvane/live/take_files.hpp"
#include "korvane_base/temporaries.hpp"
#include "support/eventually.hpp"
#include "support/midi_writer.hpp"
#include "support/run_command.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvane::live::App;
using korvane_live_test::World;

// The temporaries in `folder`, named as every writer names them.
std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (korvane_base::temporary_owner(name)) out.push_back(name);
    }
    return out;
}

// Whether `flac`, an independent decoder, finds the file a whole stream with a matching MD5.
bool whole_flac(const fs::path& file) {
    return !korvane_test::run_command("flac -t -s '" + file.string() + "' 2>&1").starts_with("failed");
}

pid_t in_child(const std::function<void()>& write) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        write();
        ::_exit(0);
    }
    return pid;
}

// Whether the writer `pid` has made its temporary in `folder` yet.
bool writing(const fs::path& folder, pid_t pid) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (korvane_base::temporary_owner(e.path().filename().string()) == pid) return true;
    return false;
}

// Waits until the child `pid` writes into `folder` (true) or ends first (false).
bool writing_or_done(const fs::path& folder, pid_t pid) {
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        if (writing(folder, pid)) return true;
        std::this_thread::sleep_for(1ms);
    }
}

// Runs `write` in a child process once to the end, timing its write by how long its temporary
// stays in `folder`; then `kills` times again, five at once, each killed at a random moment of
// that span after its temporary appeared (a little past it too, so some finish). Returns how many
// were killed with their temporary still there.
int kill_while_writing(const fs::path& folder, const std::function<void()>& write, int kills, std::mt19937& random) {
    int status = 0;
    std::atomic<int> landed{0};
    const pid_t first = in_child(write);
    if (!writing_or_done(folder, first)) {
        ADD_FAILURE() << "the write ended before its temporary was seen";
        return 0;
    }
    const auto began = std::chrono::steady_clock::now();
    while (writing(folder, first)) std::this_thread::sleep_for(100us);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    ::waitpid(first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::uniform_int_distribution<std::int64_t> moment(0, span.count() * 6 / 5);
    for (int done = 0; done < kills; done += 5) {
        // All five started before any watcher thread, so no child is forked amid their work.
        std::vector<pid_t> pids;
        for (int k = 0; k < 5 && done + k < kills; ++k) pids.push_back(in_child(write));
        std::vector<std::thread> killers;
        for (const pid_t pid : pids) {
            killers.emplace_back([&folder, &landed, pid, delay = std::chrono::microseconds(moment(random))] {
                if (writing_or_done(folder, pid)) {
                    std::this_thread::sleep_for(delay);
                    ::kill(pid, SIGKILL);
                    int killed = 0;
                    ::waitpid(pid, &killed, 0);
                    if (WIFSIGNALED(killed) && writing(folder, pid)) ++landed;
                }
            });
        }
        for (auto& t : killers) t.join();
    }
    return landed.load();
}

// A hosted App (no device, the test engine) with its home in `home` and a song of 4 s loaded.
std::unique_ptr<App> rendering_app(World& world, const fs::path& home) {
    korvane::live::LiveArgs args;
    args.host = 48000;
    args.home = home;
    auto made = App::create(args, world.services());
    if (!made) return nullptr;
    auto app = std::move(*made);
    app->file_level = korvane_core::loudness::FileLevel::EngineLevel();
    app->preset_name = "Warm jazz";
    korvane_test::MidiTrack track;
    track.note_on(0, 0, 60, 100).note_off(960 * 8, 0, 60).end();
    const auto bytes = korvane_test::midi_file(0, 960, {track});
    const fs::path midi = home / "song.mid";
    std::ofstream(midi, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    app->load_file(midi, false);
    return app;
}

// Four seconds of a take: noise, which FLAC cannot shrink, so the write takes a while.
korvane::live::Take four_seconds() {
    korvane::live::Take take;
    std::uint32_t state = 3;
    for (int b = 0; b < 192; ++b) {
        std::vector<float> block(2000);
        for (float& s : block) {
            state = state * 1664525u + 1013904223u;
            s = static_cast<float>(static_cast<std::int32_t>(state)) * 1e-10f;
        }
        take.blocks.push_back(std::move(block));
    }
    return take;
}

TEST(KilledWriters, TakesAndRendersLeaveOnlyWholeFilesAndTheNextWriteClearsTheRest) {
    korvane_test::TempFolder home("killed-writers");
    const fs::path recordings = home.path() / "recordings";
    fs::create_directories(recordings);
    std::mt19937 random(20261215);

    const auto save_a_take = [&] {
        const auto saved = korvane::live::save_take(four_seconds(), 0, 48000.0, recordings,
                                                    korvane_core::loudness::FileLevel::EngineLevel());
        if (!saved) ::_exit(3);
    };
    const auto render_from_the_window = [&] {
        World world;
        auto app = rendering_app(world, home.path());
        if (!app) ::_exit(4);
        app->render_file();
        while (app->rendering) {
            app->tick();
            std::this_thread::sleep_for(1ms);
        }
        if (!app->status.starts_with("Rendered")) ::_exit(5);
    };

    // Most kills land inside a write and leave its temporary (until the next write there).
    EXPECT_GT(kill_while_writing(recordings, save_a_take, 20, random), 0);
    EXPECT_GT(kill_while_writing(recordings, render_from_the_window, 20, random), 0);
    // One more write of each kind, to the end: each clears what the killed ones left.
    for (const auto& write : {std::function<void()>(save_a_take), std::function<void()>(render_from_the_window)}) {
        int status = 0;
        const pid_t pid = in_child(write);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    EXPECT_EQ(temporaries(recordings), std::vector<std::string>{});
    std::size_t takes = 0, renders = 0;
    for (const auto& e : fs::directory_iterator(recordings)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".flac") continue;
        (name.starts_with("song_") ? renders : takes) += 1;
        EXPECT_TRUE(whole_flac(e.path())) << name;
    }
    // The first and the last of each kind ran to the end; the others kept what they finished.
    EXPECT_GE(takes, 2u);
    EXPECT_GE(renders, 2u);
}

// At its start the desktop program clears its own folders of the temporaries of writers that no
// longer run; a running writer's stays.
TEST(KilledWriters, TheProgramsStartClearsItsFolders) {
    korvane_test::TempFolder home("start-sweep");
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    const std::string live = ".take.flac." + std::to_string(::getpid()) + ".7.part";
    std::vector<fs::path> left;
    for (const char* folder : {"recordings", "videos", "presets"}) {
        fs::create_directories(home.path() / folder);
        left.push_back(home.path() / folder / (".x." + dead + ".1.part"));
        std::ofstream(left.back()) << "half";
    }
    left.push_back(home.path() / (".settings.json." + dead + ".0.part"));
    std::ofstream(left.back()) << "half";
    std::ofstream(home.path() / "recordings" / live) << "being written";

    World world;
    auto args = korvane_live_test::silent_args(home.path() / "settings.json");
    args.home = home.path();
    auto started = App::create(args, world.services());
    ASSERT_TRUE(started) << started.error();
    for (const auto& p : left) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(home.path() / "recordings" / live));
}

}  // namespace
