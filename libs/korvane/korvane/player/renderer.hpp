#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "korvane/player/cmd.hpp"
#include "korvane/player/disposal.hpp"
#include "korvane/player/keys.hpp"
#include "korvane/player/live_event.hpp"
#include "korvane/player/recorder.hpp"
#include "korvane/player/stats.hpp"
#include "korvane_core/loudness/limiter.hpp"
#include "korvane_core/stream/engine.hpp"

namespace korvane::player {

// One event waiting in the renderer, ordered by time, then by the order it was scheduled in.
struct Scheduled {
    korvane_core::midi::EventKind kind;
    std::uint64_t time = 0;
    std::uint64_t sequence = 0;
    std::uint8_t channel = 0;
    // Taken in while due more than a second ahead: it holds a place of the store's share for such.
    bool ahead = false;
};

// The live player's renderer: owns the engines, places each timed event at its frame inside
// the block, lets a replaced engine sound on for 2 s and fade over 4 s, feeds the output
// recording, applies the output volume and the limiter, lights the keys and keeps the
// statistics.
//
// Built off the audio path (all its room is made here) and then used by one thread: the engine
// thread, or the plug-in host's audio thread through HostRender. There `take`, `schedule`,
// `render` and `done` allocate nothing and free nothing: up to 65536 events wait at once, far
// more than anyone plays ahead, and an event past them is dropped and counted in the statistics
// rather than let one client's flood grow the store on the audio path; what it lets go goes to
// the disposal thread. Events due more than a second ahead may fill only half of the store, so
// that a flood of notes timed ahead, which holds its places until it falls due, always leaves
// room for the notes played now. It reads the monotonic clock once per block, to measure its load.
class Renderer {
public:
    Renderer(std::unique_ptr<korvane_core::stream::Engine> engine, EventReceiver events, CmdReceiver commands,
             double rate, std::shared_ptr<Stats> stats, std::shared_ptr<Keys> keys, Recorder recorder, bool pieces,
             std::shared_ptr<Disposal> disposal);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Handles the waiting commands, then schedules every waiting event. Never waits. A command is
    // left for a later call while the disposal thread has no place for what it may leave behind.
    void take() noexcept;
    // Queues one event (the plug-in's host events come this way).
    void schedule(std::uint64_t time, std::uint8_t channel, korvane_core::midi::EventKind kind) noexcept;
    // Renders the next n frames (1 to 1024; exactly 1024 unless rendering in pieces) into the
    // mix buffers.
    void render(std::size_t n) noexcept;
    // Whether the engines' sound is heard as it is rendered (a host's real-time processing) or is
    // a bounce (Engine::live); told to the engines that come later too. Rendering thread,
    // between blocks.
    void live(bool live) noexcept;
    // Bookkeeping after a rendered block of n frames.
    void done(std::size_t n) noexcept;
    // Takes the output volume as it stands now, with no glide from the one the renderer was made
    // with: for a renderer that has played nothing yet and whose volume was set after it was made
    // (a host's kept sound), so that its first block is not louder than the rest. Not on the
    // audio thread while it renders.
    void settle_volume() noexcept;

    // The latest block's mix, after gain and limiter.
    std::span<const float> left(std::size_t n) const noexcept { return std::span(mix_left_).first(n); }
    std::span<const float> right(std::size_t n) const noexcept { return std::span(mix_right_).first(n); }

    bool pieces() const noexcept { return pieces_; }
    double rate() const noexcept { return rate_; }
    std::uint64_t rendered() const noexcept { return rendered_; }
    std::size_t engines() const noexcept { return engines_.size(); }
    // Frames the limiter holds the sound back by (its look-ahead).
    std::size_t lookahead() const noexcept { return limiter_.lookahead(); }
    const Stats& stats() const noexcept { return *stats_; }
    Stats& stats() noexcept { return *stats_; }

private:
    static constexpr std::size_t N = korvane_core::stream::BLOCK_FRAMES;
    static constexpr std::size_t MOST_ENGINES = 64;
    static constexpr std::size_t HEAP_ROOM = 65536;
    // The store's share for events due more than SOON_SECONDS past the frames rendered. Live
    // input, files and takes are stamped a render-ahead past the output, which is where the
    // renderer stands, so they always count as soon.
    static constexpr std::size_t AHEAD_ROOM = HEAP_ROOM / 2;
    static constexpr double SOON_SECONDS = 1.0;
    static constexpr std::size_t PENDING_ROOM = 64;

    struct Fade {
        std::uint64_t end = 0;
        std::uint64_t length = 0;
    };
    struct ChannelLevel {
        std::uint8_t channel = 0;
        float db = 0.0f;
    };

    void handle(Cmd& cmd) noexcept;
    void sound(std::unique_ptr<korvane_core::stream::Engine> engine) noexcept;
    // Announces the earliest ANNOUNCED note-ons waiting in the heap, earliest first, to the
    // newest engine, or to the layers of its mix in `slots` (bit i = slot i) alone.
    void announce_waiting(std::optional<std::uint8_t> slots) noexcept;
    void panic() noexcept;
    // Hands `item` to the disposal thread or the pending list; false leaves it with the caller.
    bool dispose(Disposable& item) noexcept;
    // Whether `dispose` would take an item now.
    bool can_dispose() const noexcept;
    void offer_pending() noexcept;
    void due(const Scheduled& e, std::size_t n) noexcept;
    void light(const Scheduled& e) noexcept;
    void set_level(std::uint8_t channel, float db) noexcept;
    void retire() noexcept;
    void limit(std::size_t n) noexcept;
    void publish_period() noexcept;

    std::vector<std::unique_ptr<korvane_core::stream::Engine>> engines_;
    std::vector<Fade> fades_;  // one per fading engine, in the same order
    std::vector<Scheduled> heap_;
    // The note-ons a new engine hears of (announce_waiting), at most as many as a look-ahead keeps.
    static constexpr std::size_t ANNOUNCED = 128;
    std::array<Scheduled, ANNOUNCED> earliest_{};
    std::size_t ahead_held_ = 0;  // entries of heap_ taken in as ahead
    const std::uint64_t soon_;     // SOON_SECONDS in frames
    std::uint64_t sequence_ = 0;
    std::uint64_t rendered_ = 0;
    EventReceiver events_;
    CmdReceiver commands_;
    Recorder recorder_;
    std::array<ChannelLevel, 16> levels_{};
    std::size_t level_count_ = 0;
    korvane_core::loudness::Limiter limiter_;
    float gain_;
    std::array<float, N> engine_left_{};
    std::array<float, N> engine_right_{};
    std::array<float, N> mix_left_{};
    std::array<float, N> mix_right_{};
    std::shared_ptr<Stats> stats_;
    std::shared_ptr<Keys> keys_;
    const bool pieces_;
    const double rate_;
    bool live_ = false;
    std::shared_ptr<Disposal> disposal_;
    // What the disposal ring had no room for, offered again after every block.
    std::array<Disposable, PENDING_ROOM> pending_;

    // The period (about a second) whose figures go to the statistics.
    std::chrono::steady_clock::time_point period_start_;
    std::chrono::nanoseconds render_time_{0};
    std::uint64_t period_frames_ = 0;
    PeriodRecord record_;
    korvane_core::stream::StageCosts block_sums_;
};

}  // namespace korvane::player
