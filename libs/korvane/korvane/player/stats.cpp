/*
 * Keeps running maxima that are raised by compare-and-swap and taken by exchange, plus a period
 * record and a dropout list behind separate mutexes. The writers of those two give up when the
 * mutex is busy, losing that entry rather than waiting, while their readers block.
 */
#include "korvane/player/stats.hpp"

#include <cmath>
#include <utility>

namespace korvane::player {

void raise_max(std::atomic<float>& cell, float x) noexcept {
    if (std::isnan(x)) return;
    float seen = cell.load(std::memory_order_relaxed);
    // A stored NaN (never written here, but the cell is public to its owner) gives way too.
    while ((std::isnan(seen) || x > seen) &&
           !cell.compare_exchange_weak(seen, x, std::memory_order_relaxed)) {
    }
}

Stats::Stats() { dropout_list_.reserve(DROPOUT_ROOM); }

void Stats::note_fill(std::uint64_t frames) noexcept {
    // A failed exchange reloads seen, so the loop ends once another thread has stored a value at
    // least as large.
    std::uint64_t seen = largest_fill_.load(std::memory_order_relaxed);
    while (frames > seen && !largest_fill_.compare_exchange_weak(seen, frames, std::memory_order_relaxed)) {
    }
}

void Stats::raise_peaks(float left, float right) noexcept {
    raise_max(peak_left_, left);
    raise_max(peak_right_, right);
}

// Each side is taken atomically but not as a pair, so a raise in between can split one block's
// peaks over two takes.
std::pair<float, float> Stats::take_peaks() noexcept {
    return {peak_left_.exchange(0.0f, std::memory_order_relaxed), peak_right_.exchange(0.0f, std::memory_order_relaxed)};
}

// Two copies of the same maximum let each reader reset its own without hiding a value from the
// other.
void Stats::raise_limiting(float db) noexcept {
    raise_max(window_limiting_, db);
    raise_max(reply_limiting_, db);
}

float Stats::take_window_limiting() noexcept { return window_limiting_.exchange(0.0f, std::memory_order_relaxed); }

float Stats::take_reply_limiting() noexcept { return reply_limiting_.exchange(0.0f, std::memory_order_relaxed); }

void Stats::add_dropout(std::uint64_t position) noexcept {
    std::unique_lock lock(dropouts_lock_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    // Staying below the capacity keeps push_back from allocating. Once the list is full, later
    // positions are dropped until take_dropouts empties it.
    if (dropout_list_.size() < std::min(dropout_list_.capacity(), DROPOUT_ROOM)) dropout_list_.push_back(position);
}

std::vector<std::uint64_t> Stats::dropout_positions() const {
    std::lock_guard lock(dropouts_lock_);
    return dropout_list_;
}

bool Stats::publish_record(const PeriodRecord& record) noexcept {
    std::unique_lock lock(record_lock_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    record_ = record;
    // Set under the same lock as the record. A second publish before a take replaces the first, so
    // only the newer one is handed out.
    record_new_ = true;
    return true;
}

// Leaves record_new_ alone, so reading here does not use up the record for take_record.
PeriodRecord Stats::record() const {
    std::lock_guard lock(record_lock_);
    return record_;
}

std::optional<PeriodRecord> Stats::take_record() {
    std::lock_guard lock(record_lock_);
    if (!std::exchange(record_new_, false)) return std::nullopt;
    return record_;
}

std::vector<std::uint64_t> Stats::take_dropouts() {
    std::lock_guard lock(dropouts_lock_);
    // Copied rather than moved, since a move would carry the reserved room away with the list.
    std::vector<std::uint64_t> taken(dropout_list_.begin(), dropout_list_.end());
    // clear() keeps the reserved room, so the output's appends still never allocate.
    dropout_list_.clear();
    return taken;
}

}  // namespace korvane::player
