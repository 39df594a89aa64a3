#include "korvane/player/player.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <future>
#include <new>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "korvane/exclusive_out/exclusive.hpp"
#include "korvane/player/disposal.hpp"
#include "korvane/player/engine_thread.hpp"
#include "korvane/player/in_blocks.hpp"
#include "korvane/player/output_fill.hpp"
#include "korvane/player/raise_sound_thread.hpp"
#include "korvane/player/renderer.hpp"
#include "korvane/player/silent_pacer.hpp"
#include "korvane/player/spawn.hpp"
#include "korvane/player/tap.hpp"
#include "korvane/player/wake_counter.hpp"
#include "korvane/shared_out/shared_out.hpp"
#include "korvane_base/env.hpp"
#include "korvane_base/numeric.hpp"

namespace korvane::player {

using korvane_base::saturating_cast;
using korvane_core::stream::Engine;

namespace {

constexpr double SILENT_RATE = 48000.0;
// Below this asked delay an engine that renders in pieces is rendered in pieces of 128 frames,
// which allows the short floors.
constexpr double PIECES_BELOW = 0.06;
constexpr double FLOOR_EXCLUSIVE = 0.015;
constexpr double FLOOR_SHARED = 0.02;
constexpr double FLOOR_BLOCKS = 0.045;
// While starting, the output's first fills are watched this long at most, for this many calls.
constexpr auto WATCH_LONGEST = std::chrono::milliseconds(400);
constexpr auto WATCH_STEP = std::chrono::milliseconds(2);
constexpr std::uint64_t WATCH_CALLS = 6;
// A long device period raises the delay by this much at most.
constexpr std::uint64_t MOST_RAISE = 8192;

std::uint64_t floor_frames(double seconds, double rate) noexcept {
    return saturating_cast<std::uint64_t>(std::floor(seconds * rate));
}

// The tap runs in the device modes only, when KORVANE_TAP_WAV names a file; a file that cannot
// be made is said on stderr and the player runs without it.
std::unique_ptr<Tap> open_tap(Mode mode, double rate) {
    if (mode != Mode::Shared && mode != Mode::Exclusive) return nullptr;
    const auto path = korvane_base::env::get("KORVANE_TAP_WAV");
    if (!path || path->empty()) return nullptr;
    auto file = WavStream::create(*path, saturating_cast<std::uint32_t>(rate));
    if (!file) {
        const std::string line = fmt::format("the tap {}: {}\n", *path, file.error());
        std::fwrite(line.data(), 1, line.size(), stderr);
        return nullptr;
    }
    return std::make_unique<Tap>(std::move(*file), rate);
}

// A device output's first answer: its name, or why it would not open. A thread that ended
// without answering could not open it either.
std::expected<std::string, std::string> first_answer(std::future<std::expected<std::string, std::string>>& answer) {
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::unexpected(std::string("the sound output could not be opened"));
    }
}

}  // namespace

struct Player::State {
    // Drop order: stop the threads, then let go of the shared records, the outputs, the host
    // render, and last the disposal thread, which destroys what the renderer let go.
    ~State() {
        if (stop) stop->store(true, std::memory_order_release);
        if (engine_thread.joinable()) engine_thread.join();
        if (pacer.joinable()) pacer.join();
        reports.reset();
        events.reset();
        commands.reset();
        // The outputs close; then the tap drains what they gave it.
        shared.reset();
        exclusive.reset();
        tap.reset();
        fill.reset();
        {
            std::lock_guard lock(host_lock);
            host.reset();
        }
        disposal.reset();
    }

    std::uint64_t delay = 0;
    std::uint64_t asked = 0;
    std::string name;
    bool raised = false;
    std::uint64_t period = 0;
    bool pieces = false;
    double rate = 0.0;

    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SpscRing<float>> ring;
    std::shared_ptr<OutputClock> clock;
    std::shared_ptr<Stats> stats;
    std::shared_ptr<Keys> keys;
    std::shared_ptr<WakeCounter> wake;
    std::shared_ptr<keytake::KeyTake> take;
    std::shared_ptr<VelocityTable> velocities;
    std::shared_ptr<Disposal> disposal;
    std::optional<EventSender> events;
    std::optional<CmdSender> commands;
    std::optional<ReportReceiver> reports;

    std::unique_ptr<Tap> tap;
    std::optional<shared_out::SharedOut> shared;
    std::optional<exclusive_out::Exclusive> exclusive;
    std::unique_ptr<OutputFill> fill;
    std::thread pacer;
    std::thread engine_thread;

    std::mutex host_lock;
    std::unique_ptr<HostRender> host;

    // The channels, lit keys and renderer over `engine`, as the engine thread and the host
    // render both need them; the report rings hold takes only when the owner records them.
    std::unique_ptr<Renderer> make_renderer(std::unique_ptr<Engine> engine, bool takes) {
        auto [etx, erx] = chan::channel<LiveEvent>();
        auto [ctx, crx] = chan::channel<Cmd>();
        keys = std::make_shared<Keys>();
        auto [rtx, rrx] = report_channel(rate, takes);
        events.emplace(std::move(etx));
        commands.emplace(std::move(ctx));
        reports.emplace(std::move(rrx));
        disposal = std::make_shared<Disposal>();
        return std::make_unique<Renderer>(ready_for_renderer(std::move(engine), pieces), std::move(erx), std::move(crx),
                                          rate, stats, keys, Recorder(std::move(rtx), rate, stats), pieces, disposal);
    }
};

std::expected<double, std::string> output_rate(Mode mode, std::uint32_t host_rate) {
    switch (mode) {
        case Mode::Shared: {
            const auto device = platform::audio::shared_api()->default_device();
            if (!device) return std::unexpected(device.error());
            return device->rate;
        }
        case Mode::Exclusive:
            return exclusive_out::rate();
        case Mode::Silent:
            return SILENT_RATE;
        case Mode::Host:
            return static_cast<double>(host_rate);
    }
    return std::unexpected(std::string("no audio output device"));
}

std::uint64_t raise_delay(std::uint64_t delay, std::uint64_t period, std::uint64_t ten_ms, std::uint64_t floor) noexcept {
    if (period <= ten_ms) return delay;
    const std::uint64_t needed = korvane_base::add_saturating(period, floor >= ten_ms ? floor - ten_ms : 0);
    return std::min(std::max(delay, needed), korvane_base::add_saturating(delay, MOST_RAISE));
}

Ahead render_ahead(double delay, Mode mode, bool engine_pieces, double rate) noexcept {
    const bool pieces = delay < PIECES_BELOW && engine_pieces;
    const double floor = !pieces ? FLOOR_BLOCKS : mode == Mode::Exclusive ? FLOOR_EXCLUSIVE : FLOOR_SHARED;
    const double chosen = std::isnan(delay) ? floor : std::max(delay, floor);
    return {floor_frames(chosen, rate), floor_frames(floor, rate), pieces};
}

std::expected<Player, std::string> Player::start(std::unique_ptr<Engine> engine, double delay, Mode mode,
                                                 std::uint32_t host_rate, bool takes) {
    korvane_core::stream::SOUND_THREAD_START.set(&raise_sound_thread);
    const auto rate = output_rate(mode, host_rate);
    if (!rate) return std::unexpected(rate.error());

    auto s = std::make_unique<State>();
    s->rate = *rate;
    s->stats = std::make_shared<Stats>();
    s->velocities = std::make_shared<VelocityTable>();
    s->take = std::make_shared<keytake::KeyTake>();

    if (mode == Mode::Host) {
        // The host asks for what it needs when it needs it: no floor, no ring, no thread of ours.
        s->delay = saturating_cast<std::uint64_t>(std::round(std::max(delay, 0.0) * s->rate));
        s->asked = s->delay;
        s->pieces = true;
        s->name = "the host";
        s->clock = std::make_shared<OutputClock>(s->rate, true);
        s->host = std::make_unique<HostRender>(s->make_renderer(std::move(engine), takes), s->clock, s->velocities, s->delay);
        return Player(std::move(s));
    }

    const Ahead ahead = render_ahead(delay, mode, engine->pieces(), s->rate);
    s->pieces = ahead.pieces;
    s->delay = ahead.delay;
    s->asked = ahead.delay;

    try {
        s->ring = std::make_shared<SpscRing<float>>(static_cast<std::size_t>(ring_capacity(s->delay)));
    } catch (const std::bad_alloc&) {
        return std::unexpected(fmt::format("not enough memory for a render-ahead delay of {} frames", s->delay));
    }
    s->clock = std::make_shared<OutputClock>(s->rate, false);
    s->tap = open_tap(mode, s->rate);
    s->wake = std::make_shared<WakeCounter>();

    auto fill = std::make_unique<OutputFill>(s->ring, s->stats, s->clock, s->wake, s->rate, s->tap ? s->tap->ring() : nullptr);
    if (mode == Mode::Shared) {
        std::promise<shared_out::Started> started;
        auto answer = started.get_future();
        s->shared.emplace(shared_out::keep(&shared_out::build, std::move(fill), s->rate, std::move(started)));
        auto name = first_answer(answer);
        if (!name) return std::unexpected(name.error());
        s->name = std::move(*name);
    } else if (mode == Mode::Exclusive) {
        // A late device period is a dropout too, once the engine thread is under way.
        auto late = [stats = s->stats] {
            if (stats->counting.load(std::memory_order_relaxed) != 0) stats->dropouts.fetch_add(1, std::memory_order_relaxed);
        };
        std::promise<exclusive_out::Started> started;
        auto answer = started.get_future();
        s->exclusive.emplace(exclusive_out::start({}, saturating_cast<std::uint32_t>(s->rate), std::move(fill), std::move(late),
                                                  std::move(started)));
        auto name = first_answer(answer);
        if (!name) return std::unexpected(name.error());
        s->name = std::move(*name);
    } else {
        s->fill = std::move(fill);
        s->name = "silent output";
        s->pacer = spawn([fill = s->fill.get(), rate = s->rate, stop = s->stop, stats = s->stats] {
            silent_pacer(*fill, rate, *stop, &stats->pacer_lateness_ms);
        });
    }

    // A device that takes long periods needs a longer delay than the floor: watch its first
    // fills (the exclusive output reports its own period and is not watched).
    if (mode != Mode::Exclusive) {
        const auto until = std::chrono::steady_clock::now() + WATCH_LONGEST;
        while (s->stats->fill_calls.load(std::memory_order_relaxed) < WATCH_CALLS &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(WATCH_STEP);
        }
        s->period = s->stats->largest_fill();
        const std::uint64_t ten_ms = saturating_cast<std::uint64_t>(std::round(0.01 * s->rate));
        const std::uint64_t raised = raise_delay(s->delay, s->period, ten_ms, ahead.floor);
        s->raised = raised > s->delay;
        s->delay = raised;
    }

    auto renderer = s->make_renderer(std::move(engine), takes);
    s->engine_thread = spawn([renderer = std::move(renderer), ring = s->ring, clock = s->clock, stop = s->stop,
                              wake = s->wake, d = s->delay]() mutable {
        engine_thread(std::move(renderer), *ring, *clock, *stop, *wake, d);
    });
    return Player(std::move(s));
}

Player::Player(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Player::Player(Player&&) noexcept = default;
Player& Player::operator=(Player&&) noexcept = default;
Player::~Player() = default;

std::uint64_t Player::delay() const noexcept { return state_->delay; }
std::uint64_t Player::asked_delay() const noexcept { return state_->asked; }
const std::string& Player::name() const noexcept { return state_->name; }
bool Player::raised() const noexcept { return state_->raised; }
std::uint64_t Player::device_period() const noexcept { return state_->period; }
bool Player::pieces() const noexcept { return state_->pieces; }
double Player::rate() const noexcept { return state_->rate; }
const std::shared_ptr<Stats>& Player::stats() const noexcept { return state_->stats; }
const std::shared_ptr<Keys>& Player::keys() const noexcept { return state_->keys; }
const std::shared_ptr<OutputClock>& Player::clock() const noexcept { return state_->clock; }
const std::shared_ptr<VelocityTable>& Player::velocity() const noexcept { return state_->velocities; }
const std::shared_ptr<keytake::KeyTake>& Player::key_take() const noexcept { return state_->take; }
ReportReceiver& Player::reports() noexcept { return *state_->reports; }
const EventSender& Player::events() const noexcept { return *state_->events; }
const CmdSender& Player::commands() const noexcept { return *state_->commands; }

Feed Player::feed() const {
    return Feed{*state_->events, *state_->commands, state_->clock, state_->delay, state_->velocities, state_->take};
}

void Player::close_output() {
    state_->shared.reset();
    state_->exclusive.reset();
}

std::unique_ptr<HostRender> Player::take_host_render() {
    std::lock_guard lock(state_->host_lock);
    return std::move(state_->host);
}

void Player::panic() const { state_->commands->send(Cmd{Cmd::Panic{}}); }

void Player::layers(std::move_only_function<void(korvane_core::stream::layers::LayerMix&)> change) const {
    state_->commands->send(Cmd{Cmd::Layers{std::move(change)}});
}

}  // namespace korvane::player
