// The MIDI port layer on the real sequencer: nothing listed and nothing said without one; with
// ALSA's "Midi Through" port, bytes sent on its output come back on its input.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/midi/backend.hpp"

namespace {

// Checks the MIDI backend in two settings: on a machine without a sequencer it must list no ports,
// refuse to open one and print nothing, and with a Midi Through port a note sent to the output
// must arrive once at the input. Each test skips itself where its setting is absent. The helper
// here finds the port by name, since its index can differ between the input and output lists.
std::optional<std::size_t> through(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].find("Midi Through") != std::string::npos) return i;
    }
    return std::nullopt;
}

TEST(MidiPorts, WithoutASequencerNothingIsListedOrSaid) {
    if (std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has a sequencer";
    // Capturing starts before the backend is made, so text printed while it is being set up counts
    // too.
    testing::internal::CaptureStderr();
    const auto backend = platform::midi::backend();
    EXPECT_TRUE(backend->input_ports().empty());
    EXPECT_TRUE(backend->output_ports().empty());
    EXPECT_FALSE(backend->open_output(0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(MidiPorts, MidiThroughLoopsBack) {
    const auto backend = platform::midi::backend();
    const auto in = through(backend->input_ports());
    const auto out = through(backend->output_ports());
    if (!in || !out) GTEST_SKIP() << "no Midi Through port here";
    std::mutex lock;
    std::vector<std::vector<std::uint8_t>> got;
    auto input = backend->open_input(*in, [&](std::span<const std::uint8_t> bytes) {
        // The callback shares the vector with the polling loop below, hence the lock; the bytes
        // are copied because a span owns nothing.
        std::lock_guard l(lock);
        got.emplace_back(bytes.begin(), bytes.end());
    });
    ASSERT_TRUE(input) << input.error();
    auto output = backend->open_output(*out);
    ASSERT_TRUE(output) << output.error();
    const std::uint8_t note[] = {0x91, 60, 100};
    (*output)->send(note);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        {
            std::lock_guard l(lock);
            if (!got.empty() || std::chrono::steady_clock::now() > until) break;
        }
        // The sleep lies outside the locked block, so the callback can take the lock between two
        // looks.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard l(lock);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::vector<std::uint8_t>{0x91, 60, 100}));
}

}  // namespace
