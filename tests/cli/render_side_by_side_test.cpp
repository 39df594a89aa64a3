// A band's parts rendered side by side on worker threads, and the progress line drawn by a timer
// thread of its own.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/cli/progress_line.hpp"
#include "korvane/cli/render.hpp"
#include "korvane/cli/render_band.hpp"
#include "korvane/product/product.hpp"
#include "korvane_base/read_file.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::BandPart;
using korvane::cli::Done;
using korvane::cli::ProgressLine;

// Channels 1 to 3 play runs of different lengths (3 the longest); channel 4 plays nothing.
std::vector<std::uint8_t> trio() {
    // The first argument of each call is the wait in ticks since the event before it. Adding them
    // up, channel 2 ends at tick 144, channel 1 at 288 and channel 3 at 384. The code counts
    // channels from 0, the band's parts from 1.
    korvane_test::MidiTrack t;
    t.note_on(0, 0, 64, 110).note_on(0, 1, 40, 127).note_on(0, 1, 47, 127).note_on(0, 2, 52, 100);
    t.note_off(96, 0, 64).note_on(0, 0, 67, 90).note_off(48, 1, 40).note_off(0, 1, 47);
    t.note_on(48, 2, 57, 120).note_off(96, 0, 67).note_off(0, 2, 52).note_off(96, 2, 57).end();
    return korvane_test::midi_file(0, 96, {t});
}

// Renders the same band with one thread and then with four, and demands the same error stream and
// the same file bytes from both. The first run is the reference for the second.
TEST(BandSideBySide, FilesAndWordsAreThoseOfOnePartAfterAnother) {
    korvane::product::set_current(korvane::product::GUITAR);
    korvane_test::TempFolder folder("band-side-by-side");
    const auto bytes = trio();
    std::ofstream(folder.path() / "trio.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    // An acoustic, an amp driving the shared limiter, a layered sound that does not answer its
    // part's channel (a warning after its render) and a part without notes (a warning before).
    const auto band = [&](const std::string& run) {
        // The run's prefix keeps the two sets of files apart: "1-3.wav" comes from one thread,
        // "4-3.wav" from four.
        korvane::RenderArgs args;
        args.input = folder.path() / "trio.mid";
        args.max_tail = 0.3;
        args.format = korvane::Format::s24;
        args.band_part = {BandPart{folder.path() / (run + "1.wav"), -6, 1}, BandPart{folder.path() / (run + "2.flac"), 12, 2},
                          BandPart{folder.path() / (run + "3.wav"), 0, 3}, BandPart{folder.path() / (run + "4.wav"), 0, 4}};
        // Keyed by the part's channel, counted from 1. Channels 1 and 4 have no entry here.
        args.part_preset = {{2, "Neon Diner"}, {3, "Two Guitars"}};
        return args;
    };
    std::string words[2];
    const std::size_t threads[2] = {1, 4};
    for (int k = 0; k < 2; ++k) {
        testing::internal::CaptureStderr();
        const auto outcome = korvane::run_band(band(std::to_string(threads[k]) + "-"), threads[k]);
        std::fflush(stderr);
        words[k] = testing::internal::GetCapturedStderr();
        // Checked only after the capture has ended, so a failed run does not leave the error
        // stream redirected when the test returns.
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    }
    // The output names differ between the runs by their prefix, so a message quoting one would
    // break this equality.
    EXPECT_EQ(words[1], words[0]);
    EXPECT_NE(words[0].find("warning: channel 3's file: "), std::string::npos) << words[0];
    // Channel 3's warning arises later in time than channel 4's, yet has to stand first: the words
    // follow the order of the parts.
    EXPECT_LT(words[0].find("channel 3's file: "), words[0].find("no notes on channel 4")) << words[0];
    for (const std::string file : {"1.wav", "2.flac", "3.wav", "4.wav"}) {
        const auto one = korvane_base::read_file(folder.path() / ("1-" + file));
        const auto four = korvane_base::read_file(folder.path() / ("4-" + file));
        ASSERT_TRUE(one && four) << file;
        // Keeps two equally empty files from counting as a match; the part without notes must also
        // have a real file.
        EXPECT_GT(one->size(), 1000u) << file;
        EXPECT_TRUE(*one == *four) << file;
    }
}

// Everything the line wrote so far, read from the terminal's other side until `until` shows.
std::string read_until(int master, const std::string& until) {
    // The whole text is searched after each read, so a marker split over two reads is still found.
    // The result may hold more than the marker.
    std::string seen;
    while (seen.find(until) == std::string::npos) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 60'000) != 1) break;  // nothing for a minute: the line never came
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
}

// Uses a pseudo-terminal, whose master side shows the test what the line draws on the other side.
// It has to be granted and unlocked before that other side can be opened.
TEST(ProgressLine, DrawsOnATerminalErasesItselfAndWritesNothingOnAPipe) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // One row of 30 columns, enough for the 24 characters of "rendering 25%, 1:15 left".
    const winsize size{1, 30, 0, 0};
    ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);

    // Atomic because the line's timer thread reads it while the test changes it.
    std::atomic<double> done{0.25};
    {
        ProgressLine line("rendering", [&] { return Done{done.load(), 75.0}; }, terminal);
        EXPECT_NE(read_until(master, "rendering 25%, 1:15 left\x1b[K"), "");
        done = 0.5;
        // Compared whole, so a repeated drawing of 25% ahead of the new text would fail here too.
        const std::string redrawn = read_until(master, "\x1b[K");
        EXPECT_EQ(redrawn, "\rrendering 50%, 1:15 left\x1b[K");
        line.clear();
        EXPECT_EQ(read_until(master, "\x1b[K"), "\r\x1b[K");
    }
    // Cleared once: going out of scope writes nothing more.
    pollfd p{master, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    ::close(terminal);
    ::close(master);

    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    {
        ProgressLine line("rendering", [] { return Done{0.5, 1.0}; }, pipe_ends[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // two redraws' time on a terminal
    }
    ::close(pipe_ends[1]);
    // With the last write end closed, a read of 0 means the end of the pipe without a single byte
    // written; with it open, the read would block.
    char c;
    EXPECT_EQ(::read(pipe_ends[0], &c, 1), 0);
    ::close(pipe_ends[0]);
}

TEST(ProgressLine, TextFitsTheTerminalAndTellsTheTimeLeft) {
    struct Case {
        Done done;
        std::size_t columns;
        const char* text;
    };
    // Percentages are cut, so 0.999 stays at 99%, while seconds round up: 74.2 becomes 75, or
    // 1:15, and 3725.2 becomes 3726, or 1:02:06. Values out of range are clamped and NaN counts as
    // 0. Twelve columns leave room for 11 characters.
    const Case cases[] = {
        {{0.5, std::nullopt}, 80, "rendering 50%"},
        {{0.999, 74.2}, 80, "rendering 99%, 1:15 left"},
        {{1.0, 3725.2}, 80, "rendering 100%, 1:02:06 left"},
        {{std::nan(""), 0.0}, 80, "rendering 0%, 0:00 left"},
        {{1.7, -3.0}, 80, "rendering 100%, 0:00 left"},
        {{0.5, 75.0}, 12, "rendering 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(korvane::cli::progress_text("rendering", c.done, c.columns), c.text) << c.text;
}

}  // namespace
