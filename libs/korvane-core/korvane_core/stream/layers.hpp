#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "korvane_core/midi/event_kind.hpp"
#include "korvane_core/stream/engine.hpp"
#include "korvane_core/stream/layers/channels.hpp"
#include "korvane_core/stream/layers/delay_queue.hpp"
#include "korvane_core/stream/layers/lists.hpp"
#include "korvane_core/stream/layers/mix_state.hpp"
#include "korvane_core/stream/layers/reclaim.hpp"
#include "korvane_core/stream/layers/settings.hpp"

namespace korvane_core::stream::layers {

// Up to five engines played as layers of one sound, each with a level, a delay, a set of MIDI
// channels and an octave shift. Engines taken out of a slot ring out under the new ones; the
// engines' rooms are taken out of them and run here as halls, so layers and tails can share one
// reverb; channel pedals, modes and levels are remembered so that a late engine is brought up to
// date.
//
// Threads. A mix is built and destroyed on a control thread and then belongs to the thread that
// renders it (the rendering thread). Unless an operation says otherwise it runs on that thread,
// between blocks, and allocates nothing, frees nothing and takes no lock once the mix is built:
// - lists (halls, ringing engines, the sources of a block with their scratch buffers) are made
//   at construction for `Capacity`; `prepare`, on a control thread, brings larger ones when the
//   mix is running out of room, so they never grow on the rendering thread;
// - what the rendering thread is done with (silent ringing engines, halls whose tails died,
//   rooms not needed, outgrown lists) goes to a reclaim queue that the process's housekeeper
//   thread empties every few milliseconds (`reclaim` empties it too); when the queue is short
//   of room, silent engines and dead halls stay where they are for a later block, and a new
//   layer's `prepare` waits until the housekeeper has made room for what its `set` hands over;
// - the layer pool's and the housekeeper's threads are started when the first mix is built.
// While rendering, the mix lends its engines to the layer pool for the length of one block.
//
// A mix that renders in pieces only ever holds engines that render pieces: `prepare` stops the
// program when such a mix is given an engine that cannot.
class LayerMix final : public Engine {
public:
    // A new layer's engine made ready on a control thread: asked for pieces when the mix renders
    // them, its room taken out and made into a hall, a delay queue and, when needed, larger
    // lists for the mix. Handed to `set` on the rendering thread.
    class Incoming {
    public:
        Incoming(Incoming&&) noexcept;
        Incoming& operator=(Incoming&&) noexcept;
        ~Incoming();

    private:
        friend class LayerMix;
        Incoming();
        std::unique_ptr<Engine> engine_;
        std::optional<Hall> hall_;
        float room_level_ = 1.0f;
        DelayQueue queue_;
        std::unique_ptr<Lists> lists_;
        // Room in the mix's reclaim queue for what `set` may hand over.
        SetAside aside_;
    };

    // Control thread. Starts the layer pool and the housekeeper when they are not running yet,
    // and hands the mix's reclaim queue to the housekeeper (takes its lock).
    explicit LayerMix(double rate, Capacity capacity = {});
    // Control thread: takes the reclaim queue back from the housekeeper (waiting for a pass that
    // is emptying it), then destroys the engines, halls and everything still waiting, and has the
    // housekeeper trim the heap after them.
    ~LayerMix() override;

    // Any thread but the rendering thread, also while the mix renders (it reads only what the
    // rendering thread publishes atomically). May allocate and block: when the things retired
    // and not yet destroyed leave no room for what this layer's `set` may hand over, it waits
    // for the housekeeper to destroy them, so that sound changes, however quick, never make the
    // rendering thread destroy anything.
    Incoming prepare(std::unique_ptr<Engine> engine) const;
    // Puts a prepared engine into a slot (0 to 4); the engine that was there rings out.
    void set(std::size_t slot, Incoming incoming, LayerSettings settings) noexcept;
    // `prepare` and `set` on one thread, never waiting: for renderers that may allocate and free
    // between blocks (offline renders, tests), and for building a mix before it renders.
    void set(std::size_t slot, std::unique_ptr<Engine> engine, LayerSettings settings);
    // Changes the settings of an occupied slot. New channels or a new octave release everything
    // the engine holds and bring it up to date with the new channels; level and delay changes
    // reach it without any event.
    void mix(std::size_t slot, LayerSettings settings) noexcept;
    // Takes a slot's engine out and lets it ring; with `cut` it releases its keys and pedals first.
    void retire(std::size_t slot, bool cut) noexcept;
    // Mutes or unmutes a slot's layer and the ringing engines retired from that slot; the next
    // block ramps their gains. The layer keeps rendering meanwhile.
    void set_muted(std::size_t slot, bool muted) noexcept;
    // Moves the layer of slot `from` into slot `to`, retiring what `to` held with cut.
    void move_layer(std::size_t from, std::size_t to) noexcept;
    // The slots (bit i = slot i) that play into one shared room, the own hall of `room_slot`;
    // it takes effect at the next block (crossfading over 40 ms).
    void share_room(std::uint8_t room_slots, std::size_t room_slot) noexcept;
    // Gives `engine` the pedals, keyboard mode and lead style that stand now on `channels`, at
    // offset 0 of the coming block, and notes the pedals in `held`. Held notes are not replayed.
    void as_they_stand(Engine& engine, Held& held, std::uint16_t channels) const noexcept;

    // Any thread but the rendering thread, also while the mix renders (or the rendering thread
    // between blocks, where freeing does no harm): destroys what the rendering thread retired,
    // taking turns with the housekeeper. Returns how many things that was.
    std::size_t reclaim() noexcept;

    // Renders n frames (at most BLOCK_FRAMES) into left[0..n) and right[0..n), overwriting them.
    void run(std::span<float> left, std::span<float> right, std::size_t n) noexcept;

    // The engine interface.
    void event(std::size_t offset, midi::EventKind kind) noexcept override;
    void process(std::span<float> left, std::span<float> right) noexcept override;
    // Control thread, before the first block: true when every engine held can render pieces,
    // and the mix then renders pieces; false leaves the mix rendering whole blocks.
    bool pieces() override;
    void process_piece(std::span<float> left, std::span<float> right) noexcept override;
    bool idle() noexcept override;
    std::size_t active_voices() noexcept override;
    void prefetch(std::uint8_t note, std::uint8_t velocity) override;
    void forget_announced() override;
    std::size_t notes_ahead() override;
    StageCosts take_parts() noexcept override;
    StageCosts last_piece() noexcept override;
    void prefetch_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void event_on(std::size_t offset, std::uint8_t channel, midi::EventKind kind) noexcept override;
    LayerMix* layers() override;
    // Passed on to the layers' engines, and to those set later.
    void live(bool live) noexcept override;

    // Announces a coming note on `channel` to the layers of `slots` (bit i = slot i) only.
    void prefetch_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, std::uint8_t slots);
    // The slots whose engine came in by `set` since the last call (bit i = slot i), forgotten
    // now: the notes their owner was holding for the mix then were announced to the engines
    // before them, not to these, and the owner may announce them again to these alone.
    std::uint8_t take_newcomers() noexcept { return std::exchange(newcomers_, std::uint8_t{0}); }

    // Read-only views of the mix's state, on the rendering thread.
    const std::optional<Layer>& slot(std::size_t index) const;
    const std::vector<Ringing>& ringing() const noexcept;  // oldest first
    const std::vector<std::optional<Hall>>& halls() const noexcept;
    std::uint8_t room_slots() const noexcept { return room_slots_; }
    std::size_t room_slot() const noexcept { return room_slot_; }
    const ChannelLevels& levels() const noexcept { return levels_; }
    double rate() const noexcept { return rate_; }
    std::uint64_t clock() const noexcept { return clock_; }
    bool renders_pieces() const noexcept { return pieces_.load(std::memory_order_relaxed); }
    // Any thread: things retired and not yet destroyed by `reclaim`.
    std::size_t retired_waiting() const noexcept;
    // The room the lists have now.
    Capacity capacity() const noexcept;

private:
    void record(std::uint8_t channel, midi::EventKind kind, bool& ends_here) noexcept;
    void route(const LayerSettings& settings, Held& held, DelayQueue& queue, Engine& engine, std::size_t time,
               midi::EventKind event) noexcept;
    static void release_all(Engine& engine) noexcept;
    void hurry() noexcept;
    std::size_t place_hall(Hall&& hall) noexcept;
    void take_lists(std::unique_ptr<Lists> larger) noexcept;
    void publish_room() noexcept;
    Incoming make_ready(std::unique_ptr<Engine> engine, bool wait_turn) const;
    // Hands something the rendering thread is done with to the reclaim queue.
    void retire_thing(Retired thing) noexcept;
    // Whether the queue has room for one more thing that could as well wait for a later block,
    // beyond the places set aside for what prepared layers will hand over.
    bool room_to_let_go() const noexcept;

    // Steps of `run`.
    void hand_due_events(std::uint64_t end) noexcept;
    void plan_block(std::size_t n) noexcept;
    void render_items(std::size_t n) noexcept;
    void render_one(Engine& engine, std::span<float> left, std::span<float> right, std::size_t n) noexcept;
    void mix_items(std::span<float> left, std::span<float> right, std::size_t n) noexcept;
    void hall_in_place(std::size_t hall, float room_level, std::span<float> left, std::span<float> right,
                       std::size_t n) noexcept;
    void run_room(Hall& hall, std::span<float> left, std::span<float> right, std::size_t n) noexcept;
    void run_halls(std::span<float> left, std::span<float> right, std::size_t n) noexcept;
    void drop_done() noexcept;
    Hall& present_hall(std::size_t index) noexcept;

    std::array<std::optional<Layer>, SLOTS> slots_;
    std::array<StyleState, CHANNELS> lead_styles_{};
    std::array<Stamped, CHANNELS> keys_modes_{};
    std::array<std::array<Stamped, 3>, CHANNELS> pedals_{};
    ChannelLevels levels_{};
    std::uint8_t room_slots_ = 0;  // slots that play into one shared room (bit i = slot i)
    std::uint8_t newcomers_ = 0;   // see take_newcomers
    bool live_ = false;            // see live
    std::size_t room_slot_ = 0;    // the slot whose own hall they share

    // Halls, ringing engines and the working lists of `run`, all made for one capacity.
    std::unique_ptr<Lists> lists_;
    // Shared with the layers made ready for the mix, which set places aside in it.
    std::shared_ptr<ReclaimQueue> reclaim_;
    // What `prepare` may read while the mix renders: the lists' capacity and how much of it is
    // in use, as of the last change.
    std::atomic<std::size_t> halls_capacity_{0};
    std::atomic<std::size_t> halls_used_{0};
    std::atomic<std::size_t> ringing_capacity_{0};
    std::atomic<std::size_t> ringing_used_{0};

    std::uint64_t room_time_ = 0;       // ns in the halls' rooms since the last take_parts
    std::uint64_t room_time_last_ = 0;  // ns in the halls' rooms in the last block
    std::uint64_t block_room_time_ = 0;
    double rate_;
    std::uint64_t clock_ = 0;
    std::uint64_t stamp_ = 0;
    std::uint64_t level_stamp_ = 0;
    std::atomic<bool> pieces_{false};
};

}  // namespace korvane_core::stream::layers
