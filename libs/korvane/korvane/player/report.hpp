#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "korvane/player/spsc_ring.hpp"
#include "korvane_core/midi/event_kind.hpp"

namespace korvane::player {

// A report of the output recorder to the player's owner, which collects output recordings.
// A recording is reported as one `Started`, then blocks and events in rendering order, then one
// `Ended` (none when the player is dropped first).
struct Rec {
    // One second of interleaved stereo before the recording's first block.
    struct Started {
        std::vector<float> samples;
        friend bool operator==(const Started&, const Started&) = default;
    };
    // One rendered block, interleaved stereo.
    struct Block {
        std::vector<float> samples;
        friend bool operator==(const Block&, const Block&) = default;
    };
    // A played note or pedal; time in frames from the recording's first (pre-roll) frame.
    struct Event {
        std::uint64_t time = 0;
        std::uint8_t channel = 0;
        korvane_core::midi::EventKind kind;
        friend bool operator==(const Event&, const Event&) = default;
    };
    // Frames of trailing silence to cut from the end, 0 for none.
    struct Ended {
        std::uint64_t trim = 0;
        friend bool operator==(const Ended&, const Ended&) = default;
    };

    std::variant<Started, Block, Event, Ended> what;
    friend bool operator==(const Rec&, const Rec&) = default;
};

namespace detail {

// A report as it crosses between the threads: the samples of `Started` and `Block` travel
// apart, in the samples ring, `count` floats of them, pushed before their record.
struct ReportRecord {
    std::uint8_t tag = 0;  // the index of the Rec variant
    std::uint8_t channel = 0;
    std::uint64_t value = 0;  // Event: time; Ended: trim; Started and Block: float count
    korvane_core::midi::EventKind kind;
};

struct ReportRings {
    ReportRings(std::size_t records, std::size_t samples) : records(records), samples(samples) {}
    SpscRing<ReportRecord> records;
    SpscRing<float> samples;
};

}  // namespace detail

// The recorder's end of the report channel, on the audio thread. Two rings made at
// construction carry the reports, so sending allocates nothing and never waits; a report that
// finds no room is refused, and the recorder then ends the recording (one record is always
// kept free for that `Ended`).
class ReportSender {
public:
    // Room for another `Event` (keeping one record for `Ended`).
    bool send_event(std::uint64_t time, std::uint8_t channel, korvane_core::midi::EventKind kind) noexcept;
    // Room for the samples (and a record, keeping one for `Ended`): false sends nothing.
    bool send_started(std::span<const float> zeros_then, std::size_t zeros) noexcept;
    bool send_block(std::span<const float> left, std::span<const float> right) noexcept;
    // Always fits (its record is kept free).
    void send_ended(std::uint64_t trim) noexcept;

private:
    friend std::pair<ReportSender, class ReportReceiver> report_channel(double rate, bool takes);
    explicit ReportSender(std::shared_ptr<detail::ReportRings> rings) noexcept : rings_(std::move(rings)) {}
    bool room_for(std::size_t floats) noexcept;

    std::shared_ptr<detail::ReportRings> rings_;
};

// The owner's end: rebuilds the reports, allocating their sample lists on the owner's thread.
class ReportReceiver {
public:
    std::optional<Rec> try_receive();

private:
    friend std::pair<ReportSender, ReportReceiver> report_channel(double rate, bool takes);
    explicit ReportReceiver(std::shared_ptr<detail::ReportRings> rings) noexcept : rings_(std::move(rings)) {}

    std::shared_ptr<detail::ReportRings> rings_;
};

// Records for 65536 reports, and samples for 10 s of stereo at `rate`. With `takes` false, for a
// player whose owner never records (a host's), rings with room for no take (a few bytes instead
// of megabytes): a recording asked of it is refused and ends at once.
std::pair<ReportSender, ReportReceiver> report_channel(double rate, bool takes = true);

}  // namespace korvane::player
