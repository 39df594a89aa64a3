#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// The controls that the compare screen and a clip engine share: which version plays, pause, the
// origin, a pending jump, and the position the engine has reached. The screen's thread writes the
// first four and reads the position; the player's engine thread reads the four at the start of
// each block and publishes the position after it. Every value is one atomic word on its own,
// loaded and stored relaxed: no reader relies on the order of writes to different values, and
// nothing here locks or allocates after construction.
namespace korvane::clips {

// The shared words, each on its own cache line so that the engine's store of the position does
// not keep pulling the screen's controls away from the core that reads them. Held by whoever
// holds a ClipControl or a ClipEngine; freed with the last of them.
struct ClipCells {
    alignas(64) std::atomic<std::size_t> selected{0};
    alignas(64) std::atomic<bool> paused{false};
    alignas(64) std::atomic<std::int64_t> origin{-1};
    alignas(64) std::atomic<std::int64_t> seek{-1};
    alignas(64) std::atomic<std::uint64_t> position{0};
};

inline constexpr std::int64_t NONE = -1;  // no origin, no pending jump

class ClipControl {
public:
    // Fresh controls: version 0, playing, no origin, no jump, position 0. `length` is the loop's
    // sounding part in frames (the shortest version), `gap` the silence after it.
    ClipControl(std::uint64_t length, std::uint64_t gap);

    std::size_t selected() const noexcept { return cells_->selected.load(std::memory_order_relaxed); }
    void select(std::size_t version) noexcept { cells_->selected.store(version, std::memory_order_relaxed); }

    bool paused() const noexcept { return cells_->paused.load(std::memory_order_relaxed); }
    void set_paused(bool paused) noexcept { cells_->paused.store(paused, std::memory_order_relaxed); }

    // The frame where a version switch starts the new version, or NONE.
    std::int64_t origin() const noexcept { return cells_->origin.load(std::memory_order_relaxed); }
    void set_origin(std::int64_t frame) noexcept { cells_->origin.store(frame, std::memory_order_relaxed); }

    // Asks the engine to jump to `frame` at its next block; a newer request replaces one not yet
    // taken. The pending request, or NONE once the engine has taken it.
    void request_seek(std::int64_t frame) noexcept { cells_->seek.store(frame, std::memory_order_relaxed); }
    std::int64_t seek() const noexcept { return cells_->seek.load(std::memory_order_relaxed); }

    // The next frame the engine renders, within the loop (0 to length + gap - 1), as of its
    // latest block: ahead of what is heard by what the player holds unplayed.
    std::uint64_t position() const noexcept { return cells_->position.load(std::memory_order_relaxed); }

    std::uint64_t length() const noexcept { return length_; }
    std::uint64_t gap() const noexcept { return gap_; }

    // The words themselves, for the engine built over this control.
    const std::shared_ptr<ClipCells>& cells() const noexcept { return cells_; }

private:
    std::shared_ptr<ClipCells> cells_;
    std::uint64_t length_;
    std::uint64_t gap_;
};

}  // namespace korvane::clips
