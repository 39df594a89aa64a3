#include "piano_engine/stream/synth/engine.hpp"

#include <algorithm>

#include "korvane_base/denormals.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_core/stream/engine.hpp"

namespace piano_engine::stream::synth {

void SynthEngine::event(std::uint64_t offset, midi::EventKind word) {
    // A flood past the queue's reserve (a block's worth) is dropped rather than grown on the
    // audio thread.
    if (queue_.size() >= BLOCK) return;
    queue_.emplace_back(std::min<std::uint64_t>(offset, MAX_OFFSET), word);
}

void SynthEngine::run(std::span<float> left, std::span<float> right, std::size_t n, bool pieces) noexcept {
    if (n > BLOCK) korvane_base::fatal("piano engine: a piece holds at most 1024 frames");
    if (!pieces && n != BLOCK) korvane_base::fatal("piano engine: a whole block is 1024 frames");
    korvane_core::stream::require_frames(left, right, n);
    // An empty piece applies nothing; its events wait for the next call, so no note off is lost.
    if (n == 0) return;
    const korvane_base::FlushDenormals flush;
    // Live, a call that strikes more keys than are made at once holds back the strikes whose
    // preparations have not come (see set_live). What an earlier call held back is due now: it
    // is applied at this call's first frame, whatever became of its preparations, so no strike
    // sounds more than one call late.
    const std::size_t strikes = queued_strikes();
    const std::size_t due = held_over_;
    const std::size_t due_strikes = due == 0 ? 0 : queued_strikes(due);
    const bool cluster = strikes > due_strikes + STRUCK_AT_ONCE;
    const bool holding = live_ && ahead_ && ahead_->running() && cluster;
    if (ahead_) {
        // While a strike waits for its preparation, the rendering thread prepares others of
        // this call itself: only those it will not hold back.
        ahead_->begin_piece(strikes_ + (holding ? due_strikes : strikes));
        // A chord deeper than the rooms mapped ahead has them mapped while its first notes are
        // prepared, not only as the stack runs down.
        const std::size_t free = free_voices_.size();
        const std::size_t after = free - std::min(free, strikes);
        // Rooms the music has left alone for a while go back to the system; never those this
        // call's strikes will reach.
        if (rooms_) let_quiet_rooms_go(after, n, strikes != 0);
        if (rooms_ && rooms_->expect(after)) ahead_->nudge();
    }

    Buses& b = buses_;
    for (auto* bus : {&b.direct_left, &b.direct_right, &b.ring_left, &b.ring_right, &b.body_feed, &b.knock, &b.share})
        std::fill_n(bus->begin(), n, 0.0f);

    // Events at one offset keep their queued order: an insertion sort is stable and, unlike
    // std::stable_sort, needs no buffer.
    for (auto& q : queue_) q.first = std::min<std::uint64_t>(q.first, n - 1);
    for (std::size_t i = 1; i < queue_.size(); ++i)
        for (std::size_t j = i; j > 0 && queue_[j - 1].first > queue_[j].first; --j) std::swap(queue_[j - 1], queue_[j]);

    // In pieces, the voices and strings are looked at every STRETCH frames of the engine's own
    // clock and at every event, not merely where the caller's piece ends: what is decided there
    // (a release cut, a damper or fade coming to rest, a string falling silent) then lands on
    // the same frame whatever size of pieces the engine is played in. Whole blocks are looked
    // at only at their events, as the renders made in them always were.
    const std::size_t stretch = pieces ? STRETCH : BLOCK;
    std::size_t pos = 0, next_event = 0;
    bool held = false;
    const auto hold = [&](midi::EventKind word) {
        if (!holding || next_event < due || !is_strike(word)) return false;
        return ahead_->coming(strikes_, word.key(), word.velocity(), soft_down_ != 0);
    };
    while (pos < n) {
        while (!held && next_event < queue_.size() && queue_[next_event].first <= pos) {
            const midi::EventKind word = queue_[next_event].second;
            held = hold(word);
            if (held) break;
            apply(pos, word);
            ++next_event;
        }
        const std::size_t next = !held && next_event < queue_.size() ? static_cast<std::size_t>(queue_[next_event].first) : n;
        if (next > pos) render_segment(pos, next, stretch);
        pos = next;
    }
    // What was held back goes first in the next call, at its first frame, in the same order.
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(next_event));
    for (auto& q : queue_) q.first = 0;
    held_over_ = queue_.size();
    clock_ += n;
    for (Voice& v : voices_) v.start = 0;

    run_body(n, pieces);
    const std::span<float> l = left.first(n), r = right.first(n);
    if (mics_) {
        const mics::Buses in{b.direct_left, b.direct_right, b.body_left, b.body_right, b.knock, b.ring_left, b.ring_right};
        mics_->mix(in, n, l, r);
    } else {
        plain_mix(l, r, n);
    }
    if (equaliser_) equaliser_->process(l, r);
    if (room_) room_->run(l, r, pieces);
    if (!raw_output_)
        for (std::size_t i = 0; i < n; ++i) {
            l[i] *= output_gain_;
            r[i] *= output_gain_;
        }
}

void SynthEngine::run_body(std::size_t n, bool pieces) noexcept {
    Buses& b = buses_;
    if (settings_.ring_model)
        for (std::size_t i = 0; i < n; ++i) b.body_feed[i] += (b.ring_left[i] + b.ring_right[i]) * 0.5f;

    // Below 300 Hz a share g of the feed passes the body: the high-passed part feeds it, the
    // rest goes straight to the output.
    const float g = body_low_bypass_;
    const regulate::HighPass& h = body_high_pass_;
    const auto split = [&h](float x, std::array<float, 2>& s) {
        const float y = h.b0 * x + s[0];
        s[0] = h.b1 * x - h.a1 * y + s[1];
        s[1] = h.b2 * x - h.a2 * y;
        return y;
    };
    if (g > 0)
        for (std::size_t i = 0; i < n; ++i) {
            const float x = b.body_feed[i];
            const float y = split(x, feed_split_);
            b.body_feed[i] = x + g * (y - x);
            b.bypass[i] = g * (x - y);
        }
    // Even tone: what the partials sent to the share bus does not feed the body.
    if (even_mode_ != 0)
        for (std::size_t i = 0; i < n; ++i) {
            const float x = b.share[i];
            const float y = split(x, share_split_);
            b.body_feed[i] -= x + g * (y - x);
        }
    for (std::size_t i = 0; i < n; ++i) b.body_feed[i] = b.body_feed[i] * 0.5f + b.knock[i];

    for (std::size_t c = 0; c < 2; ++c) {
        std::vector<float>& out = c == 0 ? b.body_left : b.body_right;
        if (pieces) body_convolvers_[c].process_chunk(std::span<const float>(b.body_feed).first(n), out);
        else body_convolvers_[c].process(b.body_feed, out);
    }
    if (g > 0)
        for (std::size_t i = 0; i < n; ++i) {
            b.body_left[i] += 0.5f * b.bypass[i];
            b.body_right[i] += 0.5f * b.bypass[i];
        }
}

void SynthEngine::plain_mix(std::span<float> left, std::span<float> right, std::size_t n) noexcept {
    const Buses& b = buses_;
    for (std::size_t i = 0; i < n; ++i) {
        const float knock = 0.15f * b.knock[i];
        left[i] = ((b.body_left[i] + b.direct_left[i]) + knock) + b.ring_left[i];
        right[i] = ((b.body_right[i] + b.direct_right[i]) + knock) + b.ring_right[i];
    }
}

void SynthEngine::bend_key(std::size_t key, double cents) noexcept {
    for (Voice& v : voices_)
        if (v.key == key) v.bend = cents;
}

bool SynthEngine::idle() const noexcept {
    if (!voices_.empty() || held_over_ != 0) return false;
    if (sympathetic_ && !sympathetic_->empty()) return false;
    if (body_convolvers_[0].busy() || body_convolvers_[1].busy()) return false;
    if (mics_ && !mics_->silent()) return false;
    return !(room_ && room_->busy());
}

}  // namespace piano_engine::stream::synth
