/*
 * Feeds hand-made measurement records to an App and checks the three places where they show up:
 * the line kept in app->lines, the row added to a tab-separated log, and the details report. Each
 * record is published to the player's stats and picked up by the next diag_tick(), so publishing
 * has to come before the tick. The log's path reaches the App through an environment variable that
 * is set just while the App is created. The last test works on a plain Desk and compares the
 * report's wording as a standalone program and as a plugin.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "desk_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::player::PeriodRecord;
using korvane_live_test::Desk;

// Keeps empty parts, so a column number still holds when a field is empty: "a\t\tb" gives three
// parts. An empty text gives no parts.
std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, at)) out.push_back(part);
    // std::getline reports no last part after a closing separator, so "a\t" would lose its empty
    // second field without this.
    if (!text.empty() && text.back() == at) out.emplace_back();
    return out;
}

// Reads the file afresh at each call, so a row counts as soon as it has reached the file. A
// missing file gives an empty list.
std::vector<std::string> file_lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class Diagnostics : public Desk {
protected:
    void SetUp() override {
        // The path has to be in the environment before Desk::SetUp() creates the App. It is
        // removed afterwards so that later tests in this process do not inherit it.
        log = dir.path() / "stats.tsv";
        ::setenv("KORVANE_STATS_LOG", log.c_str(), 1);
        Desk::SetUp();
        ::unsetenv("KORVANE_STATS_LOG");
    }
    // A measured block with the busiest piece left out; the test changes what it looks at.
    static PeriodRecord block() {
        PeriodRecord r;
        r.measured = 1;
        r.load = 123;  // 12.3 %
        r.audio_seconds = 1.0;
        // Over 1.0 s of sound, 250,000,000 ns is 25.00 % of a core; in the same way the 10,000,000
        // ns of gain_limit_ns below come out as 1.00 %.
        r.sums.voices_ns = 250'000'000;  // a quarter of a core
        r.sums.partials = 40;
        r.sums.blocks = 47;
        r.largest_voices = 3;
        r.gain_limit_ns = 10'000'000;
        r.largest_limiting_db = 1.25f;
        return r;
    }
    // A failed ASSERT leaves just this helper: the tick is skipped, but the calling test goes on.
    void sample(const PeriodRecord& r) {
        ASSERT_TRUE(app->player->stats()->publish_record(r));
        app->diag_tick();
    }
    fs::path log;
};

TEST_F(Diagnostics, ABlockBecomesOneLineAndOneRowOfThirtySixFields) {
    // The header is written at start-up, before there is a block to log.
    const auto header = file_lines(log);
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(split(header[0], '\t').size(), 36u);

    app->diag_tick();  // no block waiting: nothing
    EXPECT_TRUE(app->lines.empty());
    EXPECT_EQ(file_lines(log).size(), 1u);

    auto r = block();
    r.sums.body_busy = 1;
    r.sums.rooms_busy = 2;
    // Positions count frames at 48 frames to the millisecond, so 120 is 2.5 ms. They are added
    // before the record is published so that this tick reports them.
    for (const std::uint64_t at : {48u, 96u, 120u}) app->player->stats()->add_dropout(at);  // 1, 2, 2.5 ms
    sample(r);
    ASSERT_EQ(app->lines.size(), 1u);
    const std::string& line = app->lines.back();
    // The time at the start is matched by its form, since its value is not fixed here. The 1.25 dB
    // in the record are expected as 1.2.
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(^ {0,6}\d+\.\d s  load 12\.3%, busiest piece 0% of its time, )"
                                                   R"(limiting 1\.2 dB \| strings 25\.00, sympathetic 0\.00, )")))
        << line;
    EXPECT_NE(line.find("limiter 1.00 (% of a core) | voices 3, partials 40"), std::string::npos) << line;
    EXPECT_NE(line.find("| tails: body, room |"), std::string::npos) << line;
    EXPECT_EQ(line.find("busiest piece ("), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" | dropouts at 1, 2, 3 ms")) << line;  // 2.5 rounds away from zero

    auto rows = file_lines(log);
    ASSERT_EQ(rows.size(), 2u);
    auto fields = split(rows[1], '\t');
    ASSERT_EQ(fields.size(), 36u);
    EXPECT_EQ(fields[1], "12.3");
    EXPECT_EQ(fields[3], "3");
    // The log keeps one decimal where the line above rounds to whole milliseconds.
    EXPECT_EQ(fields[5], "1.0;2.0;2.5");
    EXPECT_EQ(fields[11], "25.00");
    EXPECT_EQ(fields[17], "1.00");
    EXPECT_EQ(fields[22], "body,room");
    EXPECT_EQ(fields[23], "0");

    // The next block has no dropouts and no tails; the busiest piece is named.
    r = block();
    r.worst_frames = 128;
    // The busiest piece is given in milliseconds, not as a share of a core: 1,500,000 ns is 1.50
    // in the line and 1.500 in the log.
    r.worst_parts.voices_ns = 1'500'000;
    r.worst_parts.segments = 2;
    sample(r);
    EXPECT_EQ(app->lines.back().find("dropouts"), std::string::npos);
    EXPECT_NE(app->lines.back().find("| tails: none | busiest piece (128 frames): 2 segments, 0 note starts, 3 voices, "
                                     "0 partials, 0 sympathetic; strings 1.50, "),
              std::string::npos)
        << app->lines.back();
    EXPECT_EQ(app->lines.back().find("helpers 0.00 (ms)"), std::string::npos);
    rows = file_lines(log);
    ASSERT_EQ(rows.size(), 3u);  // no second header
    fields = split(rows[2], '\t');
    EXPECT_EQ(fields[5], "");
    EXPECT_EQ(fields[22], "none");
    EXPECT_EQ(fields[26], "1.500");

    // A log deleted while the program runs comes back without a header.
    fs::remove(log);
    // This passes only if the log is opened again by its path; a handle held since start-up would
    // go on writing to the removed file.
    sample(block());
    rows = file_lines(log);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(split(rows[0], '\t').size(), 36u);
    EXPECT_NE(rows[0].substr(0, 6), "time_s");
}

TEST_F(Diagnostics, UnmeasuredBlocksSaySoAndOnlyTheLast240LinesAreKept) {
    auto r = block();
    r.measured = 0;
    for (int i = 0; i < 300; ++i) {
        // Load counts tenths of a percent, so i = 299 reads 29.9%. Of 300 lines the first 60 are
        // dropped, which leaves i = 60, or 6.0%, at the front. The log drops nothing: one header
        // and 300 rows make 301.
        r.load = std::uint64_t(i);
        sample(r);
    }
    ASSERT_EQ(app->lines.size(), 240u);
    EXPECT_NE(app->lines.front().find("load 6.0%"), std::string::npos) << app->lines.front();
    EXPECT_NE(app->lines.back().find("load 29.9%, busiest piece 0% of its time, limiting 1.2 dB | parts not measured | "
                                     "window "),
              std::string::npos)
        << app->lines.back();
    EXPECT_EQ(file_lines(log).size(), 301u);

    // The details end with the lines, oldest first.
    const auto details = split(app->details(), '\n');
    // Counted from the end: 240 lines and the heading above them.
    EXPECT_EQ(details[details.size() - 241],
              "The last 240 seconds, second by second (the sound's time; each part's share of a core):");
    EXPECT_EQ(details.back(), app->lines.back());
}

TEST_F(Desk, TheDetailsReport) {
    auto lines = split(app->details(), '\n');
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], "Korvane 1.1.0 (build 385b538)");
    EXPECT_EQ(lines[1], "Test Linux, kernel 6.1");
    EXPECT_EQ(lines[2], "Standalone");
    EXPECT_EQ(lines[3], "Output: Silent, silent output, 48000 Hz");
    // The silent output's pacer takes 10 ms at a go and renders at the 45 ms floor.
    EXPECT_EQ(lines[4], "Delay: 20 ms, played at 45 ms (the sound device takes 10 ms at a go)");
    EXPECT_EQ(lines[5], "MIDI in: none");
    EXPECT_EQ(lines[6], "OSC: off");
    EXPECT_EQ(lines[7], "Preset: " + app->preset_name);
    EXPECT_EQ(lines[8], "Layers on: 1 of 4");
    EXPECT_TRUE(lines[9].starts_with("Dynamic range: "));
    EXPECT_TRUE(lines.back().starts_with("Since start: ")) << lines.back();

    (void)app->sound.set("eq_1k", 2.0);
    app->dropouts_zero = 5;  // more than were counted
    app->output_mode = 3;
    ::setenv("KORVANE_TEST_NO_REDRAW", "1", 1);
    ::setenv("KORVANE_TEST_NO_KEYS", "1 ", 1);
    // Taken while both variables are set, because the report looks at them when it is made. The
    // value "1 " with its trailing blank does not count as on.
    lines = split(app->details(), '\n');
    ::unsetenv("KORVANE_TEST_NO_REDRAW");
    ::unsetenv("KORVANE_TEST_NO_KEYS");
    EXPECT_EQ(lines[2], "Plugin (VST3) in a host that did not give its name, 48000 Hz");
    // In plugin mode the output, delay, MIDI and OSC lines fall away, so the preset moves up from
    // index 7 to 3. The star marks the change made to eq_1k.
    EXPECT_EQ(lines[3], "Preset: " + app->preset_name + " *");
    // The zero mark lies above the real count, and the difference has to stop at 0 instead of
    // wrapping round.
    EXPECT_EQ(lines[lines.size() - 2], "Since the count was set back to 0: 0 dropouts");
    EXPECT_EQ(lines.back(), "Test switches on: KORVANE_TEST_NO_REDRAW");
    app->host_name = "Ardour 8";
    EXPECT_EQ(split(app->details(), '\n')[2], "Plugin (VST3) in Ardour 8");
}

}  // namespace
