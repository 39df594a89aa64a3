/*
 * Splits each report into a small record and, for audio, a run of floats in a second ring, then
 * joins the two again at the receiver. A sender call checks both rings, pushes the floats and
 * pushes the record last, so a record that can be popped has its floats behind it. The receiver
 * takes exactly as many floats as the record counts, which keeps the rings in step. Both ends
 * share ownership of the rings, so either may be destroyed first.
 */
#include "korvane/player/report.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "korvane_base/numeric.hpp"

namespace korvane::player {

namespace {

constexpr std::size_t RECORDS = 65536;
constexpr double SAMPLE_SECONDS = 10.0;

enum Tag : std::uint8_t { STARTED = 0, BLOCK = 1, EVENT = 2, ENDED = 3 };

}  // namespace

std::pair<ReportSender, ReportReceiver> report_channel(double rate, bool takes) {
    // Two records: the refused start's `Ended` always has its place.
    if (!takes) {
        // The one-float sample ring does the refusing: a start with a second of stereo at 48000 Hz
        // needs 96000 floats.
        const auto rings = std::make_shared<detail::ReportRings>(2, 1);
        return {ReportSender(rings), ReportReceiver(rings)};
    }
    // At 48000 Hz this comes to 2 * 48000 * 10 = 960000 floats. A rate below 1 floors to 0 frames,
    // and the lower bound then also spares the ring a capacity of 0, which is fatal.
    const auto frames = korvane_base::saturating_cast<std::size_t>(std::floor(rate));
    const auto seconds = static_cast<std::size_t>(SAMPLE_SECONDS);
    // At least one whole block fits, whatever the rate.
    const auto rings = std::make_shared<detail::ReportRings>(RECORDS, std::max<std::size_t>(2 * frames * seconds, 2 * 1024));
    return {ReportSender(rings), ReportReceiver(rings)};
}

// Only this end pushes, and the receiver can only free more room, so a true answer still holds
// when the pushes follow.
bool ReportSender::room_for(std::size_t floats) noexcept {
    // One record stays free for the `Ended` that a refused report brings.
    return rings_->records.free_space() >= 2 && rings_->samples.free_space() >= floats;
}

bool ReportSender::send_event(std::uint64_t time, std::uint8_t channel, korvane_core::midi::EventKind kind) noexcept {
    if (!room_for(0)) return false;
    return rings_->records.try_push({EVENT, channel, time, kind});
}

bool ReportSender::send_started(std::span<const float> samples, std::size_t zeros) noexcept {
    const std::size_t count = zeros + samples.size();
    if (!room_for(count)) return false;
    constexpr std::size_t CHUNK = 256;
    // Silence is copied from the stack in pieces of at most 256: 600 zeros go as 256, 256 and 88.
    const std::array<float, CHUNK> nothing{};
    for (std::size_t left = zeros; left > 0;) {
        const std::size_t n = std::min(left, CHUNK);
        rings_->samples.push(std::span<const float>(nothing).first(n));
        left -= n;
    }
    rings_->samples.push(samples);
    return rings_->records.try_push({STARTED, 0, count, {}});
}

// The length of left sets the frame count, so right must hold at least as many samples.
bool ReportSender::send_block(std::span<const float> left, std::span<const float> right) noexcept {
    const std::size_t n = left.size();
    if (!room_for(2 * n)) return false;
    constexpr std::size_t CHUNK = 256;
    std::array<float, 2 * CHUNK> interleaved;
    for (std::size_t at = 0; at < n; at += CHUNK) {
        const std::size_t m = std::min(CHUNK, n - at);
        for (std::size_t i = 0; i < m; ++i) {
            interleaved[2 * i] = left[at + i];
            interleaved[2 * i + 1] = right[at + i];
        }
        rings_->samples.push(std::span<const float>(interleaved).first(2 * m));
    }
    // The record counts floats, not frames: 480 frames are recorded as 960.
    return rings_->records.try_push({BLOCK, 0, 2 * n, {}});
}

// Skips room_for, since this is the report the spare record is held for.
void ReportSender::send_ended(std::uint64_t trim) noexcept { rings_->records.try_push({ENDED, 0, trim, {}}); }

std::optional<Rec> ReportReceiver::try_receive() {
    const auto record = rings_->records.try_pop();
    if (!record) return std::nullopt;
    switch (record->tag) {
        case STARTED:
        case BLOCK: {
            // pop fills no more than the vector's size, so this size decides where the next
            // report's samples begin.
            std::vector<float> samples(static_cast<std::size_t>(record->value));
            // The samples were pushed before their record, so they are all there.
            rings_->samples.pop(samples);
            if (record->tag == STARTED) return Rec{Rec::Started{std::move(samples)}};
            return Rec{Rec::Block{std::move(samples)}};
        }
        case EVENT: return Rec{Rec::Event{record->value, record->channel, record->kind}};
        default: return Rec{Rec::Ended{record->value}};
    }
}

}  // namespace korvane::player
