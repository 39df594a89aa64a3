// The output tap's writer: a growing WAV file that reads back whole, even after a kill.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "korvane/player/tap.hpp"
#include "korvane_core/audio/decode.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace {

using namespace korvane::player;

constexpr double RATE = 48000.0;

// Sample i of the tapped stream: a ramp that restarts every 100000 samples, exact in a float.
float sample(std::uint64_t i) { return static_cast<float>(i % 100000) / 100000.0f; }

// Pushes `frames` stereo frames of the ramp from sample `from`, waiting for room.
std::uint64_t feed(SpscRing<float>& ring, std::uint64_t from, std::uint64_t frames) {
    std::vector<float> chunk(960);
    const std::uint64_t end = from + 2 * frames;
    while (from < end) {
        const std::size_t n = std::min<std::uint64_t>(chunk.size(), end - from);
        for (std::size_t k = 0; k < n; ++k) chunk[k] = sample(from + k);
        std::size_t pushed = 0;
        while ((pushed += ring.push(std::span<const float>(chunk).subspan(pushed, n - pushed))) < n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        from += n;
    }
    return from;
}

void expect_ramp(const std::vector<float>& samples) {
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], sample(i)) << "sample " << i;
}

TEST(Tap, TenSecondsReadBackAsStereoFloatAt48kHz) {
    korvane_test::TempFolder folder("tap-ten");
    const auto path = folder.path() / "tap.wav";
    auto file = WavStream::create(path, 48000);
    ASSERT_TRUE(file) << file.error();
    {
        Tap tap(std::move(*file), RATE);
        EXPECT_EQ(tap.ring()->capacity(), 2u * 4 * 48000);
        feed(*tap.ring(), 0, 480'000);
    }
    const auto decoded = korvane_core::audio::decode(path);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->rate, 48000u);
    ASSERT_EQ(decoded->samples.size(), 2u * 480'000);
    expect_ramp(decoded->samples);
}

TEST(Tap, AFileThatCannotBeMadeGivesTheSystemsText) {
    korvane_test::TempFolder folder("tap-fail");
    const auto made = WavStream::create(folder.path() / "missing" / "tap.wav", 48000);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "No such file or directory (os error 2)");
}

// Run in a child process by the next test: taps in real time until it is killed.
TEST(TapChild, WritesUntilKilled) {
    const char* path = std::getenv("KORVANE_TEST_TAP_CHILD");
    if (path == nullptr) GTEST_SKIP() << "run by KilledWriterLeavesADecodableFile";
    auto file = WavStream::create(path, 48000);
    if (!file) std::_Exit(2);
    Tap tap(std::move(*file), RATE);
    auto next = std::chrono::steady_clock::now();
    for (std::uint64_t from = 0;;) {
        from = feed(*tap.ring(), from, 480);
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
}

std::uint32_t header_data_length(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> h(68);
    if (!in.read(reinterpret_cast<char*>(h.data()), 68)) return 0;
    return h[64] | h[65] << 8 | h[66] << 16 | std::uint32_t{h[67]} << 24;
}

TEST(Tap, KilledWriterLeavesADecodableFile) {
    korvane_test::TempFolder folder("tap-kill");
    const auto path = folder.path() / "tap.wav";
    ::setenv("KORVANE_TEST_TAP_CHILD", path.c_str(), 1);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=TapChild.WritesUntilKilled";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
    ::unsetenv("KORVANE_TEST_TAP_CHILD");
    ASSERT_EQ(spawned, 0);

    // Kill it about 1.5 s in, once the header has been refreshed at least once.
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    while (header_data_length(path) == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto decoded = korvane_core::audio::decode(path);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->rate, 48000u);
    ASSERT_GT(decoded->samples.size(), 0u);
    expect_ramp(decoded->samples);
    // The header lags what was written by about a second at most (with room for a slow machine).
    const auto on_disk = (std::filesystem::file_size(path) - 68) / 8;
    EXPECT_LE(on_disk - decoded->samples.size() / 2, 2u * 48000);
}

}  // namespace
