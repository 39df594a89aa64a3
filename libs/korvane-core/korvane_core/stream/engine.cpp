/*
 * Implements the arithmetic of the engines' cost records, the process-wide hook for sound threads,
 * and the behaviour of an engine that overrides none of the optional operations. Such an engine
 * renders whole blocks, keeps its room and reports zero costs. The channel variants forward to the
 * plain operations, so overriding `event` or `prefetch` serves both forms.
 */
#include "korvane_core/stream/engine.hpp"

#include <algorithm>
#include <utility>

#include "korvane_base/fatal.hpp"

#include "korvane_core/stream/room.hpp"

namespace korvane_core::stream {

std::atomic<bool> MEASURING{false};
SoundThreadStart SOUND_THREAD_START;

// The order here must match `from_counters` and the index constants below. A field left out would
// still compile: later values would shift down and the last position would read zero.
std::array<std::uint64_t, StageCosts::COUNT> StageCosts::counters() const noexcept {
    return {voices_ns,     resonance_ns, body_ns,     mics_ns,          eq_ns,       room_ns,      note_starts_ns,
            helpers_ns,    note_wait_ns, note_here_ns, note_ring_ns,    partials,    resonance_partials,
            tails,         blocks,       body_busy,    unnamed_16,      rooms_busy,  segments,     note_starts,
            spare_20,      spare_21};
}

StageCosts StageCosts::from_counters(const std::array<std::uint64_t, COUNT>& v) noexcept {
    StageCosts c;
    c.voices_ns = v[0];
    c.resonance_ns = v[1];
    c.body_ns = v[2];
    c.mics_ns = v[3];
    c.eq_ns = v[4];
    c.room_ns = v[5];
    c.note_starts_ns = v[6];
    c.helpers_ns = v[7];
    c.note_wait_ns = v[8];
    c.note_here_ns = v[9];
    c.note_ring_ns = v[10];
    c.partials = v[11];
    c.resonance_partials = v[12];
    c.tails = v[13];
    c.blocks = v[14];
    c.body_busy = v[15];
    c.unnamed_16 = v[16];
    c.rooms_busy = v[17];
    c.segments = v[18];
    c.note_starts = v[19];
    c.spare_20 = v[20];
    c.spare_21 = v[21];
    return c;
}

namespace {

// Positions in the row from `counters` that the merges below treat differently from the rest.
constexpr std::size_t PARTIALS = 11;
constexpr std::size_t RESONANCE_PARTIALS = 12;
constexpr std::size_t BLOCKS = 14;

}  // namespace

// With 40 partials so far and 30 in the new piece the record keeps 40, while 500 ns and 300 ns of
// voices become 800.
void StageCosts::add_piece(const StageCosts& piece) noexcept {
    auto mine = counters();
    const auto theirs = piece.counters();
    for (std::size_t i = 0; i < COUNT; ++i) {
        if (i == PARTIALS || i == RESONANCE_PARTIALS) {
            mine[i] = std::max(mine[i], theirs[i]);
        } else {
            mine[i] += theirs[i];
        }
    }
    *this = from_counters(mine);
}

// Layers sound together, so their peaks add here: 40 and 30 partials give 70, while 8 blocks in
// each stay 8.
void StageCosts::combine(const StageCosts& other) noexcept {
    auto mine = counters();
    const auto theirs = other.counters();
    for (std::size_t i = 0; i < COUNT; ++i) {
        mine[i] = i == BLOCKS ? std::max(mine[i], theirs[i]) : mine[i] + theirs[i];
    }
    *this = from_counters(mine);
}

// The exchange succeeds only from null, so of several racing threads just one installs its hook.
// Release here pairs with acquire in `get`, so a thread that sees the hook also sees what was
// written before its installation.
bool SoundThreadStart::set(Fn fn) noexcept {
    Fn expected = nullptr;
    return fn_.compare_exchange_strong(expected, fn, std::memory_order_acq_rel);
}

SoundThreadStart::Fn SoundThreadStart::get() const noexcept { return fn_.load(std::memory_order_acquire); }

void SoundThreadStart::call() const {
    if (const Fn fn = get()) fn();
}

RoomHandOver::RoomHandOver(std::string description_, std::unique_ptr<room::Room> room_, float level_) noexcept
    : description(std::move(description_)), room(std::move(room_)), level(level_) {}
// Defaulted here because destroying the owned room needs the complete type from room.hpp.
RoomHandOver::RoomHandOver(RoomHandOver&&) noexcept = default;
RoomHandOver& RoomHandOver::operator=(RoomHandOver&&) noexcept = default;
RoomHandOver::~RoomHandOver() = default;

Engine::~Engine() = default;

bool Engine::pieces() { return false; }

void Engine::process_piece(std::span<float>, std::span<float>) noexcept {
    korvane_base::fatal("not implemented: this engine renders whole blocks");
}

void Engine::prefetch(std::uint8_t, std::uint8_t) {}

void Engine::forget_announced() {}

std::size_t Engine::notes_ahead() { return 0; }

StageCosts Engine::take_parts() noexcept { return {}; }

StageCosts Engine::last_piece() noexcept { return {}; }

void Engine::prefetch_on(std::uint8_t, std::uint8_t note, std::uint8_t velocity) { prefetch(note, velocity); }

void Engine::event_on(std::size_t offset, std::uint8_t, midi::EventKind kind) noexcept { event(offset, kind); }

layers::LayerMix* Engine::layers() { return nullptr; }

std::optional<RoomHandOver> Engine::take_room() { return std::nullopt; }

void Engine::ring_out() noexcept {}

void Engine::live(bool) noexcept {}

std::unique_ptr<Unneeded> Engine::unneeded() noexcept { return nullptr; }

Unneeded::~Unneeded() = default;

// Longer buffers pass; only a side shorter than `frames` stops the program.
void require_frames(std::span<const float> left, std::span<const float> right, std::size_t frames) {
    if (left.size() < frames || right.size() < frames) korvane_base::fatal("engine buffers shorter than the frames to render");
}

}  // namespace korvane_core::stream
