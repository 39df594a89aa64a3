#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "korvane_core/midi/event_kind.hpp"
#include "korvane_core/stream/engine.hpp"
#include "korvane_core/stream/layers/channels.hpp"
#include "korvane_core/stream/layers/delay_queue.hpp"
#include "korvane_core/stream/layers/mix_state.hpp"
#include "korvane_core/stream/layers/settings.hpp"

namespace korvane_core::stream::layers {

inline constexpr std::size_t SLOTS = 5;

// Up to five engines played as layers of one sound, each with a level, a delay, a set of MIDI
// channels and an octave shift. Engines taken out of a slot ring out under the new ones; the
// engines' rooms are taken out of them and run here as halls, so layers and tails can share one
// reverb; channel pedals, modes and levels are remembered so that a late engine is brought up to
// date.
//
// A mix belongs to the thread that renders it; every operation runs there, between blocks.
// While rendering, it lends its engines to the layer pool (pieces) or to worker threads (whole
// blocks) for the length of one block.
//
// A mix that renders in pieces only ever holds engines that render pieces: `set` stops the
// program when such a mix is given an engine that cannot.
class LayerMix final : public Engine {
public:
    explicit LayerMix(double rate);
    ~LayerMix() override;

    // Puts an engine into a slot (0 to 4); the engine that was there rings out.
    void set(std::size_t slot, std::unique_ptr<Engine> engine, LayerSettings settings);
    // Changes the settings of an occupied slot. New channels or a new octave release everything
    // the engine holds and bring it up to date with the new channels; level and delay changes
    // reach it without any event.
    void mix(std::size_t slot, LayerSettings settings);
    // Takes a slot's engine out and lets it ring; with `cut` it releases its keys and pedals first.
    void retire(std::size_t slot, bool cut);
    // Gives `engine` the pedals, keyboard mode and lead style that stand now on `channels`, at
    // offset 0 of the coming block, and notes the pedals in `held`. Held notes are not replayed.
    void as_they_stand(Engine& engine, Held& held, std::uint16_t channels) const;

    // Renders n frames (at most BLOCK_FRAMES) into left[0..n) and right[0..n), overwriting them.
    void run(std::span<float> left, std::span<float> right, std::size_t n);

    // The engine interface.
    void event(std::size_t offset, midi::EventKind kind) override;
    void process(std::span<float> left, std::span<float> right) override;
    bool pieces() override;
    void process_piece(std::span<float> left, std::span<float> right) override;
    bool idle() override;
    std::size_t active_voices() override;
    void prefetch(std::uint8_t note, std::uint8_t velocity) override;
    void forget_announced() override;
    std::size_t notes_ahead() override;
    StageCosts take_parts() override;
    StageCosts last_piece() override;
    void prefetch_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void event_on(std::size_t offset, std::uint8_t channel, midi::EventKind kind) override;
    LayerMix* layers() override;

    // What the mix's owner may change between blocks; the next block honours it. Muting a layer
    // goes with muting the ringing entries retired from its slot; a layer may be moved to another
    // slot once that slot was retired with cut.
    std::array<std::optional<Layer>, SLOTS> slots;
    std::vector<Ringing> ringing;  // oldest first
    std::uint8_t room_slots = 0;   // slots that play into one shared room (bit i = slot i)
    std::size_t room_slot = 0;     // the slot whose own hall they share

    // Read-only views of the mix's state.
    const std::vector<std::optional<Hall>>& halls() const noexcept { return halls_; }
    const ChannelLevels& levels() const noexcept { return levels_; }
    double rate() const noexcept { return rate_; }
    std::uint64_t clock() const noexcept { return clock_; }
    bool renders_pieces() const noexcept { return pieces_; }

private:
    // One source of a block: a slot's layer or a ringing entry.
    struct Item {
        Engine* engine = nullptr;
        float gain_start = 0.0f;
        float gain_end = 0.0f;
        bool voiced = false;   // has active voices this block
        bool on_pool = false;  // rendered by a pool job this block
    };
    struct Job {
        std::optional<std::size_t> send;
        float room_level = 1.0f;
        std::optional<std::size_t> fading;
        float fade_start = 0.0f;  // weight of the leaving hall at the start and end of the block
        float fade_end = 0.0f;
    };
    struct Pair {
        std::vector<float> left;
        std::vector<float> right;
    };
    struct PieceJob {
        Engine* engine = nullptr;
        std::span<float> left;
        std::span<float> right;
    };

    void record(std::uint8_t channel, midi::EventKind kind, bool& ends_here);
    void route(const LayerSettings& settings, Held& held, DelayQueue& queue, Engine& engine, std::size_t time,
               midi::EventKind event);
    static void release_all(Engine& engine);
    void hurry();
    std::size_t place_hall(Hall hall);

    // Steps of `run`.
    void hand_due_events(std::uint64_t end);
    void plan_block(std::size_t n);
    void render_items(std::size_t n);
    void render_one(Engine& engine, std::span<float> left, std::span<float> right, std::size_t n);
    void mix_items(std::span<float> left, std::span<float> right, std::size_t n);
    void hall_in_place(std::size_t hall, float room_level, std::span<float> left, std::span<float> right,
                       std::size_t n);
    void run_room(Hall& hall, std::span<float> left, std::span<float> right, std::size_t n);
    void run_halls(std::span<float> left, std::span<float> right, std::size_t n);
    void drop_done();
    Hall& present_hall(std::size_t index);

    std::array<StyleState, CHANNELS> lead_styles_{};
    std::array<Stamped, CHANNELS> keys_modes_{};
    std::array<std::array<Stamped, 3>, CHANNELS> pedals_{};
    ChannelLevels levels_{};
    std::vector<std::optional<Hall>> halls_;

    // Working data of `run`, kept from block to block so that a warm block allocates nothing.
    std::vector<Item> items_;
    std::vector<Job> jobs_;
    std::vector<std::uint32_t> hall_uses_;
    std::vector<bool> hall_shared_;
    std::vector<Pair> scratch_;
    std::vector<Queued> due_;
    std::vector<PieceJob> piece_jobs_;
    std::vector<std::thread> workers_;
    std::vector<std::exception_ptr> worker_errors_;

    std::uint64_t room_time_ = 0;       // ns in the halls' rooms since the last take_parts
    std::uint64_t room_time_last_ = 0;  // ns in the halls' rooms in the last block
    std::uint64_t block_room_time_ = 0;
    double rate_;
    std::uint64_t clock_ = 0;
    std::uint64_t stamp_ = 0;
    std::uint64_t level_stamp_ = 0;
    bool pieces_ = false;
};

}  // namespace korvane_core::stream::layers
