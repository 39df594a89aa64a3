// The desktop program's writers killed outright at random points of their write (by the kernel,
// at a file size): a take's save and a render from the window, each in a child process. Nothing
// half-written may stay: every file kept is a whole FLAC stream, and the next write into the
// folder, or the program's next start, clears the temporaries the killed writers left.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>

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

// Runs `write` in a child process. With a `size_limit`, the kernel ends the child (SIGXFSZ, no
// core) the moment a file it writes would grow past that many bytes: a kill at a known point of
// its write, however busy the machine.
pid_t in_child(const std::function<void()>& write, std::optional<rlim_t> size_limit = std::nullopt) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (size_limit) {
            const rlimit no_core{0, 0}, size{*size_limit, *size_limit};
            if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(126);
        }
        write();
        ::_exit(0);
    }
    return pid;
}

// The FLAC files in `folder` that are kept (not temporaries).
std::set<fs::path> kept_flac(const fs::path& folder) {
    std::set<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".flac" && !korvane_base::temporary_owner(e.path().filename().string()))
            out.insert(e.path());
    return out;
}

// A writer still running by then hangs: it is killed and the case fails, rather than the whole
// run waiting for it. A working one takes seconds, even under a sanitizer on a loaded machine.
constexpr auto HUNG_AFTER = 5min;

// Waits for the child `pid` to end (true), or kills it once it hangs (false).
bool ended(pid_t pid, int& status) {
    const auto hung = std::chrono::steady_clock::now() + HUNG_AFTER;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > hung) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs `write` in a child process once to the end, to learn the size of its whole file; then
// `kills` times again, five at once, each ended by the kernel at a random size below that, so
// every kill falls inside the write (the only file past 4 KiB a writer makes). Returns how many
// the kernel ended so, and how the others ended.
struct Kills {
    int landed = 0;
    std::string others;
};

Kills kill_while_writing(const fs::path& folder, const std::function<void()>& write, int kills, std::mt19937& random) {
    int status = 0;
    const auto before = kept_flac(folder);
    if (!ended(in_child(write), status)) {
        ADD_FAILURE() << "the whole write hung";
        return {};
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<fs::path> made;
    std::ranges::set_difference(kept_flac(folder), before, std::back_inserter(made));
    if (made.size() != 1) {
        ADD_FAILURE() << "the whole write made " << made.size() << " files";
        return {};
    }
    const std::uintmax_t whole = fs::file_size(made[0]);
    // From past the small files a writer may make first (a take's MIDI twin).
    std::uniform_int_distribution<rlim_t> cut(std::min<rlim_t>(4096, whole / 2), whole - 1);
    Kills out;
    for (int done = 0; done < kills; done += 5) {
        std::vector<std::pair<pid_t, rlim_t>> runs;
        for (int k = 0; k < 5 && done + k < kills; ++k) {
            const rlim_t at = cut(random);
            runs.emplace_back(in_child(write, at), at);
        }
        for (const auto& [pid, at] : runs) {
            if (!ended(pid, status)) {
                ADD_FAILURE() << "the writer " << pid << " hung";
                continue;
            }
            // (Its temporary may be gone already: a writer of the same batch that starts its
            // write later clears the temporaries of those that no longer run.)
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) {
                ++out.landed;
            } else {
                out.others += fmt::format("cut at {} of {} bytes: {} {}; ", at, whole,
                                          WIFSIGNALED(status) ? "signal" : "exit",
                                          WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
            }
        }
    }
    return out;
}

// A song of 4 s in `home`, written once: the writers running at once all read it.
void write_song(const fs::path& home) {
    korvane_test::MidiTrack track;
    track.note_on(0, 0, 60, 100).note_off(960 * 8, 0, 60).end();
    const auto bytes = korvane_test::midi_file(0, 960, {track});
    std::ofstream(home / "song.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A hosted App (no device, the test engine) with its home in `home` and its song loaded.
std::unique_ptr<App> rendering_app(World& world, const fs::path& home) {
    korvane::live::LiveArgs args;
    args.host = 48000;
    args.home = home;
    auto made = App::create(args, world.services());
    if (!made) return nullptr;
    auto app = std::move(*made);
    app->file_level = korvane_core::loudness::FileLevel::EngineLevel();
    app->preset_name = "Warm jazz";
    app->load_file(home / "song.mid", false);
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
    write_song(home.path());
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

    // Every kill lands inside a write and leaves its temporary (until the next write there).
    for (const auto& write : {std::function<void()>(save_a_take), std::function<void()>(render_from_the_window)}) {
        const Kills kills = kill_while_writing(recordings, write, 20, random);
        EXPECT_EQ(kills.landed, 20) << kills.others;
        // The last of them to begin its write cleared the others' and left its own.
        EXPECT_NE(temporaries(recordings), std::vector<std::string>{}) << "nothing left for the next write to clear";
    }
    // One more write of each kind, to the end: each clears what the killed ones left.
    for (const auto& write : {std::function<void()>(save_a_take), std::function<void()>(render_from_the_window)}) {
        int status = 0;
        const pid_t pid = in_child(write);
        ASSERT_TRUE(ended(pid, status)) << "the writer " << pid << " hung";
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
