// The OSC server's pure parts: render and band requests with their refusals, the limiting
// report's sequence, the MIDI-out route's pending list and the delay of a time tag.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "korvane/osc/dispatch.hpp"
#include "korvane/osc/limiting_report.hpp"
#include "korvane/osc/live_out.hpp"
#include "korvane/osc/requests.hpp"

namespace {

using namespace korvane::osc;
// Where replies go; the readers must carry it unchanged into the request.
const Address FROM = Address::loopback_v4(40000);

// These three values are optional and read by position, so an unfit one doesn't shift or refuse
// those after it: with the text "7" as id, the id is 0 and 48000 is still the rate.
TEST(RenderRequest, ReadsIdRateAndLevel) {
    struct Case {
        std::vector<Arg> tail;  // after part and out
        // Rounded half away from zero, 2.5 to 3 and -2.5 to -3, and held within 32 bits: 1e12
        // becomes 2147483647.
        std::int32_t id;
        // Not rounded, so 44100.5 stays. A rate out of range, such as 4000, is dropped and not
        // clamped, which leaves the choice to whoever renders.
        std::optional<double> rate;
        // Clamped to -60 through 12 dB, so 20 becomes 12 and -80 becomes -60; empty if no level
        // was sent.
        std::optional<float> level;
    };
    const Case cases[] = {
        {{Int{7}, Int{48000}, Int{-3}}, 7, 48000.0, -3.0f},
        {{Int{7}, Int{4000}, Int{-3}}, 7, std::nullopt, -3.0f},
        {{Int{7}, Float{192000.0f}, Int{20}}, 7, 192000.0, 12.0f},
        {{Float{2.5f}}, 3, std::nullopt, std::nullopt},
        {{Float{-2.5f}, Float{44100.5f}, Float{-80.0f}}, -3, 44100.5, -60.0f},
        {{Str{"7"}, Int{48000}}, 0, 48000.0, std::nullopt},
        {{Float{1e12f}}, 2147483647, std::nullopt, std::nullopt},
        {{}, 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<Arg> args{Str{"/songs/part.qxevents"}, Str{"/songs/out.wav"}};
        args.insert(args.end(), c.tail.begin(), c.tail.end());
        const auto r = read_render(args, FROM);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->id, c.id);
        EXPECT_EQ(r->rate, c.rate);
        EXPECT_EQ(r->level, c.level);
        EXPECT_EQ(r->part, "/songs/part.qxevents");
        EXPECT_EQ(r->out, "/songs/out.wav");
        // An empty band marks a request for a single part.
        EXPECT_TRUE(r->band.empty());
        EXPECT_EQ(r->reply_to, FROM);
    }
}

// The ending is compared without regard to case. Neither "~" nor a relative path is resolved.
TEST(RenderRequest, WavFileMustBeAbsoluteAndEndInWav) {
    for (const char* out : {"/a/b.WAV", "/x.Wav", "/tmp/take 1.wav"}) {
        EXPECT_TRUE(read_render(std::vector<Arg>{Str{"p"}, Str{out}}, FROM)) << out;
    }
    for (const char* out : {"b.wav", "../b.wav", "", "/a/b.flac", "/a/b.wav/", "/a/b.wav.sh", "~/b.wav"}) {
        const auto r = read_render(std::vector<Arg>{Str{"p"}, Str{out}, Int{5}}, FROM);
        ASSERT_FALSE(r) << out;
        // A refusal still carries the id from the message, so that the sender can match it to its
        // request.
        EXPECT_EQ(r.error().id, 5);
        EXPECT_EQ(r.error().text, "the WAV file must be an absolute path ending in .wav");
    }
}

// After the part file, id and rate come triples of channel, level and file, one for each part.
TEST(RenderRequest, BandOfTwoParts) {
    const std::vector<Arg> args{Str{"/p.qxevents"}, Int{9},   Int{44100},      Int{1}, Int{-6},
                                Str{"/one.wav"},    Int{2},   Float{0.0f},     Str{"/two.wav"}};
    const auto r = read_render_band(args, FROM);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 9);
    EXPECT_EQ(r->rate, 44100.0);
    // The first part's file doubles as the request's own output, while the single level stays
    // empty because each part has its own.
    EXPECT_EQ(r->out, "/one.wav");
    EXPECT_EQ(r->level, std::nullopt);
    ASSERT_EQ(r->band.size(), 2u);
    // Band channels stay counted from 1 here, unlike those in MIDI events.
    EXPECT_EQ(r->band[0].channel, 1);
    EXPECT_EQ(r->band[0].level_db, -6.0f);
    EXPECT_EQ(r->band[0].file, "/one.wav");
    EXPECT_EQ(r->band[1].channel, 2);
    EXPECT_EQ(r->band[1].file, "/two.wav");
}

TEST(RenderRequest, BandRefusals) {
    const std::string fit = "after the rate, a channel, a band level and a file for each part";
    const std::string channel = "a channel that isn't a whole number from 1 to 16";
    const auto part = [](Arg ch, Arg level, Arg file) { return std::vector<Arg>{ch, level, file}; };
    struct Case {
        std::vector<Arg> args;
        std::int32_t id;
        std::string text;
    };
    // Too few arguments for one triple, or a triple cut short, is refused as a whole; no part is
    // taken from it.
    std::vector<Case> cases = {
        {{Str{"/p"}}, 0, fit},
        {{Str{"/p"}, Int{9}, Int{44100}, Int{1}, Int{-6}}, 9, fit},
        {{Str{"/p"}, Int{9}, Int{44100}, Int{1}, Int{-6}, Str{"/a.wav"}, Int{2}}, 9, fit},
    };
    const std::vector<std::pair<std::vector<Arg>, std::string>> triples = {
        {part(Float{1.5f}, Int{0}, Str{"/a.wav"}), channel},
        {part(Int{17}, Int{0}, Str{"/a.wav"}), channel},
        {part(Int{0}, Int{0}, Str{"/a.wav"}), channel},
        {part(Str{"1"}, Int{0}, Str{"/a.wav"}), channel},
        {part(Int{3}, Str{"loud"}, Str{"/a.wav"}), "channel 3's band level is not a number"},
        {part(Int{3}, Int{0}, Int{4}), "channel 3's file is not a path"},
        {part(Int{3}, Int{0}, Str{"a.wav"}), "channel 3's file must be an absolute path ending in .wav"},
        {part(Int{3}, Int{0}, Str{"/etc/cron.d/x"}), "channel 3's file must be an absolute path ending in .wav"},
    };
    for (const auto& [triple, text] : triples) {
        // The id 4.4 rounds to 4, the id expected of each refusal below.
        std::vector<Arg> args{Str{"/p"}, Float{4.4f}, Int{44100}};
        args.insert(args.end(), triple.begin(), triple.end());
        cases.push_back({args, 4, text});
    }
    // Each triple is valid alone, so the refusal can come only from the pair.
    std::vector<Arg> twice{Str{"/p"}, Int{1}, Int{48000}};
    for (int i = 0; i < 2; ++i) {
        const auto t = part(Int{5}, Int{0}, Str{"/a.wav"});
        twice.insert(twice.end(), t.begin(), t.end());
    }
    cases.push_back({twice, 1, "channel 5 is given twice"});
    // Five different channels and files, all valid, leave the number of parts as the sole reason
    // to refuse.
    std::vector<Arg> five{Str{"/p"}, Int{2}, Int{48000}};
    for (int ch = 1; ch <= 5; ++ch) {
        const auto t = part(Int{ch}, Int{0}, Str{"/" + std::to_string(ch) + ".wav"});
        five.insert(five.end(), t.begin(), t.end());
    }
    cases.push_back({five, 2, "5 parts: at most 4"});

    for (const auto& c : cases) {
        const auto r = read_render_band(c.args, FROM);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().id, c.id);
        EXPECT_EQ(r.error().text, c.text);
    }
}

// Reports are in tenths of a dB, and a return to zero is sent once so that a receiver can clear
// its display.
TEST(LimitingReports, TenthsWhileLimitingAndOneQuietReport) {
    LimitingReports reports;
    struct Step {
        float db;
        bool target;
        std::optional<float> sent;
    };
    // 0.04 rounds to 0.0 and nothing was reported before, so nothing is sent; 0.26 goes out as
    // 0.3, and the first zero after it as 0.0. The step without a target also clears the memory of
    // 0.1, which is why the zero after it stays unsent.
    const Step steps[] = {
        {0.04f, true, std::nullopt}, {0.26f, true, 0.3f},  {0.0f, true, 0.0f},  {0.0f, true, std::nullopt},
        {0.05f, true, 0.1f},         {3.14f, false, std::nullopt},  // no target: lost and forgotten
        {0.0f, true, std::nullopt},  {1.25f, true, 1.3f},  {0.02f, true, 0.0f},
    };
    // One object runs through the steps in order, as each answer depends on the reports before it.
    for (const auto& s : steps) EXPECT_EQ(reports.next(s.db, s.target), s.sent) << s.db;
}

TEST(RoutePending, DueEntriesLeaveInArrivalOrder) {
    using namespace std::chrono;
    // Time is handed in as a value, so the test needs no waiting.
    const Due t0{};
    std::vector<MidiBytes> sent;
    MidiPort port = [&](const MidiBytes& b) { sent.push_back(b); };
    RoutePending pending;
    pending.add(t0 + seconds(1), {0x90, 60, 1});
    pending.add(t0, {0x90, 61, 1});
    pending.add(t0 - seconds(1), {0x90, 62, 1});
    EXPECT_EQ(pending.earliest(), t0 - seconds(1));
    pending.send_due(t0, port);
    // Arrival order wins over due time: 61 was added before 62 and leaves first, though 62 was due
    // a second earlier. An entry due exactly now is sent as well.
    EXPECT_EQ(sent, (std::vector<MidiBytes>{{0x90, 61, 1}, {0x90, 62, 1}}));
    EXPECT_EQ(pending.earliest(), t0 + seconds(1));
    pending.send_due(t0 + milliseconds(999), port);
    // One millisecond early, the last entry has to stay.
    EXPECT_EQ(sent.size(), 2u);
    pending.send_due(t0 + seconds(1), port);
    EXPECT_EQ(sent.back(), (MidiBytes{0x90, 60, 1}));
    EXPECT_TRUE(pending.empty());
}

TEST(TimeTags, DelayWithinAnHour) {
    // Time tags hold whole seconds in the upper 32 bits and the fraction in the lower 32, so
    // adding 1 << 31 means half a second.
    const std::uint64_t now = 3'900'000'000ull << 32;
    struct Case {
        std::uint64_t time;
        double delay;
    };
    // An hour exactly is still waited for, but one fraction unit more gives 0, as do past times: a
    // far-off tag is played at once, not held.
    const Case cases[] = {
        {now + (2ull << 32), 2.0},
        {now + (1ull << 31), 0.5},
        {now + (3600ull << 32), 3600.0},
        {now + (3600ull << 32) + 1, 0.0},
        {now + (7200ull << 32), 0.0},
        {now, 0.0},
        {now - (1ull << 32), 0.0},
        {~std::uint64_t{0}, 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(delay_of(c.time, now), c.delay);
}

// OSC time counts from 1900 and the system clock from 1970, 2208988800 seconds apart.
TEST(TimeTags, WallClockIsOscTime) {
    const std::uint64_t t = wall_osc_time();
    const auto unix_now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // The two clocks are read one after the other and cut to whole seconds, so they may differ
    // slightly.
    EXPECT_NEAR(static_cast<double>(t >> 32), static_cast<double>(unix_now) + 2208988800.0, 2.0);
}

}  // namespace
