#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "korvane_core/midi/parse.hpp"
#include "korvane_core/midi/to_smf.hpp"

namespace {

using korvane_core::midi::Event;
using korvane_core::midi::EventKind;
using korvane_core::midi::to_smf;
using Bytes = std::vector<std::uint8_t>;

const Bytes HEADER{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
const Bytes TEMPO{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
const Bytes END{0x00, 0xFF, 0x2F, 0x00};

// The file expected around `body`, the channel events written by hand.
Bytes file_of(const Bytes& body) {
    Bytes out = HEADER;
    const auto length = static_cast<std::uint32_t>(TEMPO.size() + body.size() + END.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), TEMPO.begin(), TEMPO.end());
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), END.begin(), END.end());
    return out;
}

TEST(ToSmf, EmptyTakeIsHeaderTempoAndEnd) { EXPECT_EQ(to_smf({}), file_of({})); }

TEST(ToSmf, WritesEveryKindWithRunningStatusByteForByte) {
    const std::vector<Event> events{
        {EventKind::Sustain(127), 0.0, 0},
        {EventKind::NoteOn(60, 100), 0.0, 0},       // new status after the pedal
        {EventKind::NoteOn(64, 0), 0.5, 0},         // running status; velocity 0 written as 1
        {EventKind::Level(-6.0f), 0.7, 0},          // skipped: moves no tick, breaks no run
        {EventKind::NoteOn(200, 200), 1.0, 0},      // key and velocity held at 127
        {EventKind::NoteOff(60), 1.0, 0},
        {EventKind::Sostenuto(300 % 256), 2.0, 17}, // channel masked to 1
        {EventKind::Soft(5), 2.0, 1},
    };
    const Bytes body{
        0x00, 0xB0, 64,   127,          //
        0x00, 0x90, 60,   100,          //
        0x83, 0x60, 64,   1,            // 480 ticks = 0x83 0x60
        0x83, 0x60, 127,  127,          //
        0x00, 0x80, 60,   0,            //
        0x87, 0x40, 0xB1, 66,   44,     // 960 ticks; 300 % 256 = 44
        0x00, 67,   5,                  // same status again
    };
    EXPECT_EQ(to_smf(events), file_of(body));
}

TEST(ToSmf, SortsStablyAndClampsTimes) {
    const std::vector<Event> events{
        {EventKind::NoteOn(62, 10), 1.0, 0},
        {EventKind::NoteOn(61, 10), -3.0, 0},  // before the start: tick 0
        {EventKind::NoteOn(63, 10), 1.0, 0},   // same time: after 62
        {EventKind::NoteOn(64, 10), 0.0005207, 0},  // 0.49987 ticks rounds down to 0
        {EventKind::NoteOn(65, 10), 1.0 + 1.0 / 1920.0, 0},  // exactly half a tick: away from zero
    };
    const Bytes body{0x00, 0x90, 61, 10, 0x00, 64, 10, 0x87, 0x40, 62, 10, 0x00, 63, 10, 0x01, 65, 10};
    EXPECT_EQ(to_smf(events), file_of(body));
}

TEST(ToSmf, DeltasKeepTheirLow28Bits) {
    // Ticks saturate at 2^32 - 1; the delta to them keeps 28 bits: four bytes of all ones.
    const std::vector<Event> events{{EventKind::NoteOn(60, 1), 1e12, 0}};
    const Bytes body{0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 1};
    EXPECT_EQ(to_smf(events), file_of(body));
}

TEST(ToSmf, ReadsBackThroughTheParser) {
    const std::vector<Event> events{
        {EventKind::Sustain(100), 0.0, 3},
        {EventKind::NoteOn(48, 90), 0.25, 3},
        {EventKind::NoteOn(52, 70), 0.25, 2},
        {EventKind::NoteOff(48), 1.5, 3},
        {EventKind::NoteOff(52), 2.0, 2},
        {EventKind::Sustain(0), 2.5, 3},
    };
    auto parsed = korvane_core::midi::parse(to_smf(events));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ASSERT_EQ(parsed->events.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(parsed->events[i].kind, events[i].kind) << i;
        EXPECT_EQ(parsed->events[i].channel, events[i].channel) << i;
        EXPECT_NEAR(parsed->events[i].time, events[i].time, 1e-9) << i;
    }
}

}  // namespace
