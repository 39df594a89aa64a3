#include "piano_engine/stream/synth/voices/voice_rooms.hpp"

#include <algorithm>
#include <cstdint>

#include "korvane_base/reserve_touched.hpp"

namespace piano_engine::stream::synth {
namespace {

// Gives back the whole pages under [at, at + bytes): never a page the block shares with anything
// else. A place never written down holds no block.
void give_back(const void* at, std::size_t bytes) noexcept {
    if (at != nullptr) korvane_base::give_back(at, bytes);
}

}  // namespace

VoiceRooms::VoiceRooms(const std::vector<Room>& rooms, std::size_t stack, std::uint64_t quiet, std::size_t mapped)
    : rooms_(rooms.size()),
      lowest_(stack),
      expected_(stack),
      unmapped_(rooms.size() - std::min(mapped, rooms.size())),
      tail_places_(rooms.size()),
      recent_low_(stack),
      quiet_(quiet) {
    for (std::size_t p = 0; p < rooms.size(); ++p)
        for (std::size_t b = 0; b < rooms[p].size(); ++b) {
            rooms_[p][b].at.store(rooms[p][b].at, std::memory_order_relaxed);
            rooms_[p][b].bytes.store(rooms[p][b].bytes, std::memory_order_relaxed);
        }
}

bool VoiceRooms::expect(std::size_t size) noexcept {
    if (size >= expected_.load(std::memory_order_relaxed)) return false;
    expected_.store(size, std::memory_order_relaxed);
    const std::size_t ahead = ringing_out_.load(std::memory_order_relaxed) ? 0 : AHEAD;
    const std::size_t want = size > ahead ? size - ahead : 0;
    return unmapped_.load(std::memory_order_relaxed) > want;
}

bool VoiceRooms::lowered(std::size_t size) noexcept {
    recent_low_ = std::min(recent_low_, size);
    if (size >= lowest_.load(std::memory_order_relaxed)) return false;
    lowest_.store(size, std::memory_order_relaxed);
    // The stack goes down one voice at a time, so every depth is met once: a worker is woken
    // once every EVERY voices, while there is room left unmapped.
    return size % EVERY == 0 && unmapped_.load(std::memory_order_relaxed) != 0;
}

void VoiceRooms::map_ahead() noexcept {
    const std::size_t lowest =
        std::min(lowest_.load(std::memory_order_relaxed), expected_.load(std::memory_order_relaxed));
    // An engine that only rings out maps nothing ahead: no strike will come to use it.
    const std::size_t ahead = ringing_out_.load(std::memory_order_relaxed) ? 0 : AHEAD;
    map_down_to(lowest > ahead ? lowest - ahead : 0);
}

void VoiceRooms::map_top(std::span<const std::size_t> partials) noexcept {
    map_down_to(rooms_.size() - std::min(partials.size(), rooms_.size()), partials);
}

void VoiceRooms::map_down_to(std::size_t want, std::span<const std::size_t> partials) noexcept {
    // Acquired: the blocks the rendering thread placed before a release lie below it.
    std::size_t from = unmapped_.load(std::memory_order_acquire);
    while (from > want) {
        if (!unmapped_.compare_exchange_weak(from, from - 1, std::memory_order_acquire)) continue;
        // Where the system cannot map pages for another thread, the engine mapped every room
        // at its construction (see SynthEngine::reserve_strikes), so a failure here leaves
        // nothing for the rendering thread to meet.
        const std::size_t from_top = rooms_.size() - from;
        for (std::size_t b = 0; b < rooms_[from - 1].size(); ++b) {
            const Place& place = rooms_[from - 1][b];
            std::size_t bytes = place.bytes.load(std::memory_order_relaxed);
            if (b == 0 && from_top < partials.size()) bytes = std::min(bytes, partials[from_top]);
            (void)korvane_base::populate(place.at.load(std::memory_order_relaxed), bytes);
        }
        --from;
    }
}

std::size_t VoiceRooms::settle(std::size_t size, std::uint64_t frames, bool struck) noexcept {
    if (fence_ != 0 && phase_.load(std::memory_order_acquire) == IDLE) {
        if (asked_ringing_out_) untouched_ = fence_;
        fence_ = 0;
    }
    recent_low_ = std::min(recent_low_, size);
    struck_ = struck_ || struck;
    frames_ += frames;
    if (frames_ < quiet_) return 0;
    const std::size_t low = recent_low_;
    const bool ringing_out = ringing_out_.load(std::memory_order_relaxed);
    const std::size_t kept = ringing_out ? 0 : struck_ ? KEPT : AHEAD;
    frames_ = 0;
    recent_low_ = size;
    struck_ = struck;
    // What the stack came down to since was touched again (a strike queued as the engine was
    // told to ring out may still come).
    untouched_ = std::min(untouched_, low);
    if (fence_ != 0 || low <= kept) return 0;
    const std::size_t depth = std::min(low - kept, rooms_.size());
    return depth > unmapped_.load(std::memory_order_relaxed) ? depth : 0;
}

void VoiceRooms::ring_out(std::uint64_t every) noexcept {
    if (ringing_out_.load(std::memory_order_relaxed)) return;
    // Until a release has been made in this mode, any room may hold pages.
    untouched_ = 0;
    quiet_ = std::max<std::uint64_t>(every, 1);
    frames_ = quiet_;
    ringing_out_.store(true, std::memory_order_relaxed);
}

void VoiceRooms::place(std::size_t position, const std::array<Block, OWN>& own) noexcept {
    for (std::size_t b = 0; b < OWN; ++b) {
        rooms_[position][b].at.store(own[b].at, std::memory_order_relaxed);
        rooms_[position][b].bytes.store(own[b].bytes, std::memory_order_relaxed);
    }
}

void VoiceRooms::ask_release(std::size_t depth, std::size_t size) noexcept {
    fence_ = depth;
    asked_ringing_out_ = ringing_out_.load(std::memory_order_relaxed);
    release_below_.store(depth, std::memory_order_relaxed);
    // Only an engine that rings out can tell which rooms stayed given back: elsewhere a worker
    // may have mapped any of them ahead again.
    release_from_.store(ringing_out_.load(std::memory_order_relaxed) ? std::min(untouched_, depth) : 0,
                        std::memory_order_relaxed);
    // What the stack has reached is counted afresh: the workers map nothing below the rooms
    // kept until the music comes near them again.
    lowest_.store(size, std::memory_order_relaxed);
    expected_.store(size, std::memory_order_relaxed);
    phase_.store(ASKED, std::memory_order_release);
}

bool VoiceRooms::reachable(std::size_t position) noexcept {
    if (position >= fence_) return true;
    std::uint8_t phase = ASKED;
    // Not begun: called off, and nothing was given back.
    if (phase_.compare_exchange_strong(phase, IDLE, std::memory_order_acq_rel) || phase == IDLE) {
        fence_ = 0;
        return true;
    }
    return false;
}

void VoiceRooms::give_back_too(const std::array<Block, OTHERS>& others) noexcept {
    if (others_given_) return;
    others_given_ = true;
    for (std::size_t b = 0; b < OTHERS; ++b) {
        others_[b].at.store(others[b].at, std::memory_order_relaxed);
        others_[b].bytes.store(others[b].bytes, std::memory_order_relaxed);
    }
    others_asked_.store(true, std::memory_order_release);
}

void VoiceRooms::give_back_ends(const std::array<Block, ENDS>& ends) noexcept {
    for (std::size_t b = 0; b < ENDS; ++b) {
        ends_[b].at.store(ends[b].at, std::memory_order_relaxed);
        ends_[b].bytes.store(ends[b].bytes, std::memory_order_relaxed);
    }
    ends_asked_.store(true, std::memory_order_release);
}

void VoiceRooms::give_back_tails(std::span<const Block> tails) noexcept {
    if (tails_.load(std::memory_order_relaxed) != IDLE || tail_count_.load(std::memory_order_relaxed) != 0) return;
    const std::size_t n = std::min(tails.size(), tail_places_.size());
    if (n == 0) return;
    for (std::size_t i = 0; i < n; ++i) {
        tail_places_[i].at.store(tails[i].at, std::memory_order_relaxed);
        tail_places_[i].bytes.store(tails[i].bytes, std::memory_order_relaxed);
    }
    tail_count_.store(n, std::memory_order_relaxed);
    tails_.store(ASKED, std::memory_order_release);
}

void VoiceRooms::release_asked() noexcept {
    // Acquired: the blocks were written, and the rendering thread stopped writing under them,
    // before it asked.
    if (others_asked_.exchange(false, std::memory_order_acquire))
        for (const Place& b : others_) give_back(b.at.load(std::memory_order_relaxed), b.bytes.load(std::memory_order_relaxed));
    if (ends_asked_.exchange(false, std::memory_order_acquire))
        for (const Place& b : ends_) give_back(b.at.load(std::memory_order_relaxed), b.bytes.load(std::memory_order_relaxed));
    // Claimed, so that of the threads that may give back at once (a worker, the one that stops
    // them) one does; IDLE is stored only once every page is gone.
    std::uint8_t tails = ASKED;
    if (tails_.compare_exchange_strong(tails, RELEASING, std::memory_order_acquire)) {
        for (std::size_t i = 0; i < tail_count_.load(std::memory_order_relaxed); ++i)
            give_back(tail_places_[i].at.load(std::memory_order_relaxed), tail_places_[i].bytes.load(std::memory_order_relaxed));
        tails_.store(IDLE, std::memory_order_release);
    }
    std::uint8_t phase = ASKED;
    if (!phase_.compare_exchange_strong(phase, RELEASING, std::memory_order_acq_rel)) return;
    const std::size_t depth = release_below_.load(std::memory_order_relaxed);
    std::size_t unmapped = unmapped_.load(std::memory_order_relaxed);
    const std::size_t was_mapped = depth > unmapped ? depth - unmapped : 0;
    // The lists a free voice holds are empty: what their room held is no one's. Its residual
    // stream keeps its state (and is a few pages), so it stays.
    for (std::size_t p = release_from_.load(std::memory_order_relaxed); p < depth; ++p)
        for (std::size_t b = 0; b < LISTS; ++b)
            give_back(rooms_[p][b].at.load(std::memory_order_relaxed), rooms_[p][b].bytes.load(std::memory_order_relaxed));
    while (unmapped < depth && !unmapped_.compare_exchange_weak(unmapped, depth, std::memory_order_release)) {
    }
    released_.fetch_add(was_mapped, std::memory_order_relaxed);
    phase_.store(IDLE, std::memory_order_release);
}

}  // namespace piano_engine::stream::synth
