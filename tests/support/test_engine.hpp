#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "korvane_core/midi/event_kind.hpp"
#include "korvane_core/stream/engine.hpp"

namespace korvane_test {

// A small engine behind the real interface for tests of renderers, mixers and measurements.
// It plays a sine (or single-frame impulses) while keys are down, applies every event at its
// frame inside the block, and records what it was given and how often it was asked.
// Rendering allocates nothing while at most 256 events are queued for one block and at most
// 4096 have been recorded, so it can stand in for a real engine in allocation counts.
class TestEngine : public korvane_core::stream::Engine {
public:
    enum class Source : std::uint8_t {
        Sine,     // a sine at `frequency` while any key is down, level × velocity / 127
        Impulse,  // one frame of level × velocity / 127 at each NoteOn, nothing else
        Constant, // `level` on every frame, notes or not: an engine that never falls idle
    };

    struct Options {
        double rate = 48000.0;
        double frequency = 1000.0;
        float level = 0.5f;
        Source source = Source::Sine;
        bool renders_pieces = false;
        // When set, `take_room` hands over this description with no room and `room_level`.
        std::optional<std::string> room_description{};
        float room_level = 1.0f;
        // When set, the engine lets go of something at ring_out (unneeded, asked once after it),
        // whose destruction records its thread here.
        std::shared_ptr<std::atomic<std::thread::id>> let_go{};
    };

    // One event as the engine applied it: the offset it was given, the frame it landed on
    // inside its block or piece, and the absolute frame counted from the engine's first block.
    struct Applied {
        std::size_t offset = 0;
        std::size_t frame_in_block = 0;
        std::uint64_t absolute_frame = 0;
        std::uint8_t channel = 0;
        korvane_core::midi::EventKind kind;
    };

    struct Calls {
        std::size_t events = 0;
        std::size_t processes = 0;
        std::size_t process_pieces = 0;
        std::size_t idles = 0;
        std::size_t prefetches = 0;
        std::size_t forgets = 0;
        std::size_t take_parts = 0;
        std::size_t take_rooms = 0;
        std::size_t ring_outs = 0;
    };

    TestEngine();
    explicit TestEngine(Options options);

    void event(std::size_t offset, korvane_core::midi::EventKind kind) noexcept override;
    void process(std::span<float> left, std::span<float> right) noexcept override;
    bool pieces() override;
    void process_piece(std::span<float> left, std::span<float> right) noexcept override;
    bool idle() noexcept override;
    std::size_t active_voices() noexcept override;
    void prefetch(std::uint8_t note, std::uint8_t velocity) override;
    void forget_announced() override;
    korvane_core::stream::StageCosts take_parts() noexcept override;
    korvane_core::stream::StageCosts last_piece() noexcept override;
    void event_on(std::size_t offset, std::uint8_t channel, korvane_core::midi::EventKind kind) noexcept override;
    std::optional<korvane_core::stream::RoomHandOver> take_room() override;
    void ring_out() noexcept override;
    std::unique_ptr<korvane_core::stream::Unneeded> unneeded() noexcept override;

    const std::vector<Applied>& applied() const noexcept { return applied_; }
    const Calls& calls() const noexcept { return calls_; }
    // The (note, velocity) of the latest prefetch.
    std::pair<std::uint8_t, std::uint8_t> last_prefetch() const noexcept { return last_prefetch_; }
    // Those of the first 64 prefetches, in order (kept without allocating).
    std::span<const std::pair<std::uint8_t, std::uint8_t>> prefetched() const noexcept {
        return std::span(prefetched_).first(std::min(calls_.prefetches, prefetched_.size()));
    }
    std::uint64_t frames_rendered() const noexcept { return frames_; }

private:
    struct Queued {
        std::size_t offset;
        std::uint8_t channel;
        korvane_core::midi::EventKind kind;
    };

    void render(std::span<float> left, std::span<float> right, std::size_t frames);
    void apply(const Queued& q, std::size_t frame_in_block);
    float sample(float impulse) noexcept;

    Options options_;
    std::unique_ptr<korvane_core::stream::Unneeded> let_go_;
    std::vector<Queued> queue_;
    std::vector<Applied> applied_;
    std::array<std::uint8_t, 128> down_{};  // velocity of each held key, 0 when up
    std::size_t held_ = 0;
    double phase_ = 0.0;
    std::uint64_t frames_ = 0;
    Calls calls_;
    std::pair<std::uint8_t, std::uint8_t> last_prefetch_{0, 0};
    std::array<std::pair<std::uint8_t, std::uint8_t>, 64> prefetched_{};
    korvane_core::stream::StageCosts parts_;
    korvane_core::stream::StageCosts last_;
};

}  // namespace korvane_test
