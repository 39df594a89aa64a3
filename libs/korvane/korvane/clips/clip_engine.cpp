#include "korvane/clips/clip_engine.hpp"

#include <algorithm>
#include <limits>

#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"

namespace korvane::clips {

ClipEngine::ClipEngine(std::vector<Clip> clips, std::shared_ptr<ClipCells> cells, std::uint64_t gap)
    : clips_(std::move(clips)), cells_(std::move(cells)), gap_(gap) {
    if (!cells_) korvane_base::fatal("a clip engine needs its controls");
    for (const Clip& clip : clips_) {
        // Rendering reads both channels at the same frame; the loader always makes them equal.
        if (clip.right.size() != clip.left.size()) korvane_base::fatal("a clip's channels differ in length");
    }
    // Clips never change, so their shortest length is fixed for the engine's life.
    if (!clips_.empty()) {
        shortest_ = std::numeric_limits<std::uint64_t>::max();
        for (const Clip& clip : clips_) shortest_ = std::min<std::uint64_t>(shortest_, clip.frames());
    }
}

void ClipEngine::event(std::size_t, korvane_core::midi::EventKind) noexcept {}

bool ClipEngine::idle() noexcept { return cells_->paused.load(std::memory_order_relaxed); }

std::size_t ClipEngine::active_voices() noexcept { return 0; }

void ClipEngine::process(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t frames = left.size();
    korvane_core::stream::require_frames(left, right, frames);
    if (cells_->paused.load(std::memory_order_relaxed) || clips_.empty()) {
        // Frozen: a pending jump stays pending and a new selection waits.
        std::fill_n(left.begin(), frames, 0.0f);
        std::fill_n(right.begin(), frames, 0.0f);
        return;
    }
    const std::uint64_t sounding = shortest_;
    const std::uint64_t last = sounding == 0 ? 0 : sounding - 1;
    const std::uint64_t loop = korvane_base::add_saturating(sounding, gap_);
    // The position the fading version wraps within; one frame when the loop is empty.
    const std::uint64_t wrap = std::max<std::uint64_t>(loop, 1);

    const std::size_t chosen = std::min(cells_->selected.load(std::memory_order_relaxed), clips_.size() - 1);
    if (chosen != current_) {
        // The old version fades out from where it was; the new one comes in at the same spot,
        // or at the origin when one is set.
        const std::int64_t origin = cells_->origin.load(std::memory_order_relaxed);
        const std::uint64_t start = origin == NONE ? play_ : static_cast<std::uint64_t>(origin);
        previous_ = current_;
        previous_play_ = play_;
        current_ = chosen;
        play_ = std::min(last, start);
        fade_ = CROSSFADE_FRAMES;
    }
    // Taken exactly once: a request written between two blocks applies at the next one, and one
    // arriving with a switch replaces its start.
    const std::int64_t sought = cells_->seek.exchange(NONE, std::memory_order_relaxed);
    if (sought != NONE) {
        previous_ = current_;
        previous_play_ = play_;
        play_ = std::min(last, static_cast<std::uint64_t>(sought));
        fade_ = CROSSFADE_FRAMES;
    }

    const Clip& now = clips_[current_];
    const Clip& before = clips_[previous_];
    std::size_t i = 0;
    while (i < frames) {
        if (fade_ > 0) {
            // In its k-th frame the old version weighs (480 - k) / 480 and the new one k / 480,
            // so the first frame is all old and the 481st all new.
            const float g = static_cast<float>(fade_) / static_cast<float>(CROSSFADE_FRAMES);
            float new_l = 0.0f, new_r = 0.0f, old_l = 0.0f, old_r = 0.0f;
            if (play_ < sounding) {
                new_l = now.left[play_];
                new_r = now.right[play_];
            }
            if (previous_play_ < sounding) {
                old_l = before.left[previous_play_] * g;
                old_r = before.right[previous_play_] * g;
            }
            --fade_;
            previous_play_ = previous_play_ + 1 >= wrap ? 0 : previous_play_ + 1;
            left[i] = new_l * (1.0f - g) + old_l;
            right[i] = new_r * (1.0f - g) + old_r;
            play_ = play_ + 1 >= loop ? 0 : play_ + 1;
            ++i;
            continue;
        }
        if (loop == 0) {
            // No sounding part and no gap: silence at frame 0 for good.
            std::fill(left.begin() + static_cast<std::ptrdiff_t>(i), left.begin() + static_cast<std::ptrdiff_t>(frames), 0.0f);
            std::fill(right.begin() + static_cast<std::ptrdiff_t>(i), right.begin() + static_cast<std::ptrdiff_t>(frames), 0.0f);
            break;
        }
        // Steady: a run of the current version up to the loop's sounding end, or of the gap up to
        // the loop's restart, copied as it stands.
        const std::uint64_t run_end = play_ < sounding ? sounding : loop;
        const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(frames - i, run_end - play_));
        const auto at = static_cast<std::ptrdiff_t>(i);
        if (play_ < sounding) {
            std::copy_n(now.left.begin() + static_cast<std::ptrdiff_t>(play_), run, left.begin() + at);
            std::copy_n(now.right.begin() + static_cast<std::ptrdiff_t>(play_), run, right.begin() + at);
        } else {
            std::fill_n(left.begin() + at, run, 0.0f);
            std::fill_n(right.begin() + at, run, 0.0f);
        }
        play_ += run;
        if (play_ >= loop) play_ = 0;
        i += run;
    }
    cells_->position.store(play_, std::memory_order_relaxed);
}

}  // namespace korvane::clips
