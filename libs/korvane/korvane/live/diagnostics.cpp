/*
 * Turns one measurement record into a readable line and, if a log is set, a tab-separated row.
 * diag_tick takes a record from the player, works out rates against the values left by the last
 * line, formats both texts and then stores the new values for the next call. The line goes into
 * lines, which App::details prints. Without a player or a usable record it returns with that state
 * unchanged.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <time.h>

#include "korvane/live/app.hpp"
#include "korvane/product/product.hpp"

// The diagnostics line made from each block of the player's measurements (about one a second),
// and the row it adds to the statistics log.
namespace korvane::live {
namespace {

// At about one line a second this holds some four minutes.
constexpr std::size_t KEPT_LINES = 240;

// The order must match part_times, because names and times are paired by index. The log row picks
// parts by number as well, so inserting one shifts its columns.
constexpr std::array<std::string_view, 11> PARTS{
    "strings", "sympathetic", "body", "mics", "eq", "room", "note starts", "helpers",
    "starts: waiting", "starts: worked out here", "starts: ringing strings"};

std::array<std::uint64_t, 11> part_times(const korvane_core::stream::StageCosts& c) {
    return {c.voices_ns, c.resonance_ns, c.body_ns,  c.mics_ns,      c.eq_ns,       c.room_ns,
            c.note_starts_ns, c.helpers_ns, c.note_wait_ns, c.note_here_ns, c.note_ring_ns};
}

// Counts the time of all threads of the process, so the share worked out from it can pass 100% of
// one core.
double cpu_seconds() {
    timespec t{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0.0;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// "{:.0}" as the program shows it: halves away from zero, never "-0".
std::string whole(double value) {
    if (!std::isfinite(value)) return fmt::format("{}", value);
    const double rounded = std::round(value);
    return fmt::format("{:.0f}", rounded == 0.0 ? 0.0 : rounded);
}

// Appends one line to the log, creating it without a header when it is gone; failures are
// left for the next sample.
void append_row(const std::filesystem::path& path, const std::string& row) {
    // Append mode creates a missing file and writes at its end; the "e" keeps child processes from
    // inheriting the handle.
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (!file) return;
    (void)std::fwrite(row.data(), 1, row.size(), file);
    (void)std::fclose(file);
}

}  // namespace

void App::diag_tick() {
    if (!player) return;
    auto& stats = *player->stats();
    const std::optional<player::PeriodRecord> block = stats.take_record();
    // A record passes with measured 0, meaning no times for the parts, or 1. Others are dropped
    // before the diag_ values change, so the next line's interval covers their time too.
    if (!block || block->measured > 1) return;
    const auto& b = *block;

    const auto on = static_cast<std::uint64_t>(std::count(slot_on.begin(), slot_on.end(), true));
    const Instant now = services_.now();
    const double cpu = cpu_seconds();
    // A clock that has not moved on counts as 0, and the floor of a millisecond keeps the
    // divisions below from dividing by zero.
    const double elapsed = std::max(now > diag_at ? std::chrono::duration<double>(now - diag_at).count() : 0.0, 0.001);
    const double rate = player->rate();
    const double time = double(stats.frames_rendered.load(std::memory_order_relaxed)) / rate;
    std::vector<double> dropouts_ms;
    // Taken once and kept, since both the line and the log row need them. Frame 96000 at 48000 Hz
    // becomes 2000 ms.
    for (const std::uint64_t at : stats.take_dropouts()) dropouts_ms.push_back(double(at) / rate * 1000.0);
    // A quarter of a second of processor time over one second gives 25.
    const double cpu_pct = (cpu - diag_cpu) / elapsed * 100.0;
    const double fps = double(frames - diag_frames) / elapsed;

    std::string dropout_text;
    if (!dropouts_ms.empty()) {
        dropout_text = " | dropouts at ";
        for (std::size_t i = 0; i < dropouts_ms.size(); ++i) dropout_text += (i ? ", " : "") + whole(dropouts_ms[i]);
        dropout_text += " ms";
    }

    const double span = std::max(b.audio_seconds, 1e-9);
    // Measured against the length of the audio, not the time on the clock: 20,000,000 ns for one
    // second of sound is 2% of a core.
    const auto share = [&](std::uint64_t ns) { return double(ns) * 1e-9 / span * 100.0; };
    const auto parts = part_times(b.sums);
    const auto busiest = part_times(b.worst_parts);
    // Stages still sounding after their last note: the body, the microphones, the room.
    const std::array<std::pair<std::string_view, std::uint64_t>, 3> tail_flags{
        {{"body", b.sums.body_busy}, {"mics", b.sums.unnamed_16}, {"room", b.sums.rooms_busy}}};
    // The separator differs by use: a comma and a space in the line, a bare comma in the log.
    const auto tails = [&](std::string_view joint) {
        std::string out;
        for (const auto& [name, count] : tail_flags)
            if (count != 0) out += (out.empty() ? "" : std::string(joint)) + std::string(name);
        return out.empty() ? std::string("none") : out;
    };
    // The engines alive: the sounding ones (the slots on, at least one) and those fading out.
    const std::uint64_t engines = b.sums.blocks == 0 && on == 0 ? 0 : stats.fading_engines.load() + std::max<std::uint64_t>(on, 1);
    const std::uint64_t voices = b.largest_voices;

    std::string load_text;
    // Without measured times the line keeps to load and limiting, so that zeros are not shown as
    // if they were measurements. The load is held in tenths of a percent: 253 prints as 25.3%.
    if (b.measured == 0) {
        load_text = fmt::format("load {:.1f}%, busiest piece {}% of its time, limiting {:.1f} dB | parts not measured",
                                double(b.load) / 10.0, whole(b.worst_load * 100.0), b.largest_limiting_db);
    } else {
        std::string part_list;
        for (std::size_t i = 0; i < PARTS.size(); ++i)
            part_list += fmt::format("{}{} {:.2f}", i ? ", " : "", PARTS[i], share(parts[i]));
        load_text = fmt::format(
            "load {:.1f}%, busiest piece {}% of its time, limiting {:.1f} dB | {}, limiter {:.2f} (% of a core) | voices "
            "{}, partials {}, sympathetic {}, engines {}, notes started {} ({} not ready ahead) | tails: {}",
            double(b.load) / 10.0, whole(b.worst_load * 100.0), b.largest_limiting_db, part_list, share(b.gain_limit_ns),
            voices, b.sums.partials, b.sums.resonance_partials, engines, b.sums.note_starts, b.sums.spare_20, tails(", "));
        // No frames means no busiest piece to describe.
        if (b.worst_frames != 0) {
            std::string ms;
            for (std::size_t i = 0; i < PARTS.size(); ++i) {
                // Helpers are left out of the busiest piece here and in the log row alike.
                if (PARTS[i] == "helpers") continue;
                ms += fmt::format("{}{} {:.2f}", ms.empty() ? "" : ", ", PARTS[i], double(busiest[i]) * 1e-6);
            }
            load_text += fmt::format(
                " | busiest piece ({} frames): {} segments, {} note starts, {} voices, {} partials, {} sympathetic; {} (ms)",
                b.worst_frames, b.worst_parts.segments, b.worst_parts.note_starts, voices, b.worst_parts.partials,
                b.worst_parts.resonance_partials, ms);
        }
    }
    std::string line = fmt::format("{:7.1f} s  {} | window {} drawings a second, {} {:.1f}% of a core{}", time, load_text,
                                   whole(fps), product::current().name, cpu_pct, dropout_text);
    // Moved on only after the differences above are taken, and whether or not a log is written.
    diag_at = now;
    diag_cpu = cpu;
    diag_frames = frames;

    if (stats_log) {
        std::string underruns;
        for (std::size_t i = 0; i < dropouts_ms.size(); ++i) underruns += fmt::format("{}{:.1f}", i ? ";" : "", dropouts_ms[i]);
        // The engines fading out: two slots on and one fading make 3 engines and give 1. With
        // nothing running engines is 0 while the maximum is 1, and the comparison keeps the
        // subtraction from wrapping.
        const std::uint64_t retired = engines > std::max<std::uint64_t>(on, 1) ? engines - std::max<std::uint64_t>(on, 1) : 0;
        // The order of the cells is the log's column order. No header is written here, so a cell
        // added or moved changes what readers of existing logs find in each column.
        std::vector<std::string> row{
            fmt::format("{:.3f}", time),
            fmt::format("{:.1f}", double(b.load) / 10.0),
            fmt::format("{:.1f}", b.worst_load * 100.0),
            std::to_string(voices),
            std::to_string(stats.dropouts.load(std::memory_order_relaxed)),
            underruns,
            std::to_string(stats.late_events.load(std::memory_order_relaxed)),
            fmt::format("{:.1f}", b.largest_limiting_db),
            std::to_string(retired),
            whole(fps),
            fmt::format("{:.1f}", cpu_pct),
        };
        // The first six parts come before the limiter, and note starts and helpers after it,
        // unlike the order in the line. These are percentages of a core.
        for (const std::size_t part : {0u, 1u, 2u, 3u, 4u, 5u}) row.push_back(fmt::format("{:.2f}", share(parts[part])));
        row.push_back(fmt::format("{:.2f}", share(b.gain_limit_ns)));
        row.push_back(fmt::format("{:.2f}", share(parts[6])));
        row.push_back(fmt::format("{:.2f}", share(parts[7])));
        row.push_back(std::to_string(b.sums.partials));
        row.push_back(std::to_string(b.sums.resonance_partials));
        row.push_back(tails(","));
        row.push_back(std::to_string(b.worst_frames));
        row.push_back(std::to_string(b.worst_parts.segments));
        row.push_back(std::to_string(b.worst_parts.note_starts));
        // Milliseconds of the busiest piece; index 7, the helpers, is skipped.
        for (const std::size_t part : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u})
            row.push_back(fmt::format("{:.3f}", double(busiest[part]) * 1e-6));
        std::string text;
        // Tabs separate the cells, so lists inside a cell use ";" or "," instead.
        for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "\t" : "") + row[i];
        text += '\n';
        append_row(*stats_log, text);
    }

    // Done with or without a log. The oldest lines are dropped first.
    lines.push_back(std::move(line));
    while (lines.size() > KEPT_LINES) lines.pop_front();
}

}  // namespace korvane::live
