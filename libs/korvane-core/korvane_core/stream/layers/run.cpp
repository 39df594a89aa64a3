// Rendering of a layer mix: due delayed events, the halls each source plays into, the sources'
// gains, rendering them side by side, mixing, the halls' rooms, and dropping what is done.
#include <algorithm>
#include <atomic>
#include <chrono>
#include "korvane_base/denormals.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_core/stream/layers.hpp"
#include "korvane_core/stream/layers/layer_pool.hpp"
#include "korvane_core/stream/room.hpp"

namespace korvane_core::stream::layers {

namespace {

// A layer moving from one hall to another crossfades over this long.
constexpr double HALL_FADE_S = 0.04;

// Adds x into the destination with a gain that runs linearly from g0 at frame 0 toward g1,
// reaching it at the first frame of the next block.
void add_ramp(std::span<float> dest_left, std::span<float> dest_right, std::span<const float> x_left,
              std::span<const float> x_right, std::size_t n, float g0, float g1) noexcept {
    const float step = (g1 - g0) / static_cast<float>(n);
    for (std::size_t i = 0; i < n; ++i) dest_left[i] += x_left[i] * (static_cast<float>(i) * step + g0);
    for (std::size_t i = 0; i < n; ++i) dest_right[i] += x_right[i] * (static_cast<float>(i) * step + g0);
}

void scale(std::span<float> left, std::span<float> right, std::size_t n, float factor) noexcept {
    for (std::size_t i = 0; i < n; ++i) left[i] *= factor;
    for (std::size_t i = 0; i < n; ++i) right[i] *= factor;
}

}  // namespace

void LayerMix::process(std::span<float> left, std::span<float> right) noexcept { run(left, right, BLOCK_FRAMES); }

void LayerMix::process_piece(std::span<float> left, std::span<float> right) noexcept {
    run(left, right, std::min(left.size(), BLOCK_FRAMES));
}

void LayerMix::run(std::span<float> left, std::span<float> right, std::size_t n) noexcept {
    // Scratch pairs and hall sums hold one block; a longer call would run past them.
    if (n > BLOCK_FRAMES) korvane_base::fatal("a layer mix renders at most 1024 frames at a time");
    const korvane_base::FlushDenormals flush;
    const std::uint64_t end = clock_ + n;
    hand_due_events(end);
    clock_ = end;
    plan_block(n);

    require_frames(left, right, n);
    std::fill_n(left.begin(), n, 0.0f);
    std::fill_n(right.begin(), n, 0.0f);
    block_room_time_ = 0;

    Lists& l = *lists_;
    const bool alone = l.items.size() == 1 && !l.jobs[0].fading && !(l.jobs[0].send && l.hall_shared[*l.jobs[0].send]);
    if (alone) {
        const Item& item = l.items[0];
        const Job& job = l.jobs[0];
        if (item.gain_start == 1.0f && item.gain_end == 1.0f) {
            render_one(*item.engine, left, right, n);
            if (job.send) hall_in_place(*job.send, job.room_level, left, right, n);
        } else {
            Pair& x = l.scratch[0];
            render_one(*item.engine, x.left, x.right, n);
            if (job.send) hall_in_place(*job.send, job.room_level, x.left, x.right, n);
            add_ramp(left, right, x.left, x.right, n, item.gain_start, item.gain_end);
        }
    } else if (!l.items.empty()) {
        render_items(n);
        mix_items(left, right, n);
    }

    run_halls(left, right, n);
    room_time_last_ = block_room_time_;
    room_time_ += block_room_time_;
    drop_done();
}

void LayerMix::hand_due_events(std::uint64_t end) noexcept {
    const std::uint64_t start = clock_;
    std::vector<Queued>& due = lists_->due;
    const auto hand = [&](DelayQueue& queue, Engine& engine) {
        if (queue.empty()) return;
        queue.take_due(end, due);
        for (const Queued& q : due) engine.event(q.due < start ? 0 : static_cast<std::size_t>(q.due - start), q.event);
    };
    for (auto& slot : slots_) {
        if (slot) hand(slot->queue, *slot->engine);
    }
    for (auto& r : lists_->ringing) hand(r.queue, *r.engine);
}

void LayerMix::plan_block(std::size_t n) noexcept {
    Lists& l = *lists_;
    // The shared room: the room slot's own hall, when at least two sharing slots have rooms.
    std::optional<std::size_t> shared;
    std::size_t sharing = 0;
    for (std::size_t i = 0; i < SLOTS; ++i) {
        if (slots_[i] && slots_[i]->hall && ((room_slots_ >> i) & 1u)) ++sharing;
    }
    if (sharing >= 2 && room_slot_ < SLOTS && ((room_slots_ >> room_slot_) & 1u) && slots_[room_slot_] &&
        slots_[room_slot_]->hall) {
        shared = slots_[room_slot_]->hall;
    }

    const std::uint64_t fade40 = std::max<std::uint64_t>(korvane_base::saturating_cast<std::uint64_t>(rate_ * HALL_FADE_S), 1);

    // Send halls. A layer without a room of its own plays into no hall, shared or not.
    for (std::size_t i = 0; i < SLOTS; ++i) {
        if (!slots_[i]) continue;
        Layer& layer = *slots_[i];
        const std::optional<std::size_t> target = shared && ((room_slots_ >> i) & 1u) ? shared : layer.hall;
        if (layer.hall && layer.send && layer.send != target) layer.fading = Fading{*layer.send, fade40};
        layer.send = layer.hall ? target : std::nullopt;
    }

    l.jobs.clear();
    for (auto& slot : slots_) {
        if (!slot) continue;
        Job job{slot->send, slot->room_level, std::nullopt, 0.0f, 0.0f};
        if (slot->fading) {
            const std::uint64_t k = slot->fading->frames_left;
            job.fading = slot->fading->hall;
            job.fade_start = static_cast<float>(k) / static_cast<float>(fade40);
            job.fade_end = static_cast<float>(k > n ? k - n : 0) / static_cast<float>(fade40);
            if (k > n) {
                slot->fading->frames_left = k - n;
            } else {
                slot->fading.reset();
            }
        }
        l.jobs.push_back(job);
    }
    for (const Ringing& r : l.ringing) l.jobs.push_back(Job{r.hall, r.room_level, std::nullopt, 0.0f, 0.0f});

    // Which halls need their sums: those with two sources or more, and those a layer moves
    // into or out of.
    l.hall_uses.assign(l.halls.size(), 0);
    l.hall_shared.assign(l.halls.size(), false);
    for (const Job& job : l.jobs) {
        if (job.send) {
            const std::uint32_t uses = ++l.hall_uses[*job.send];
            if (uses >= 2 || job.fading) l.hall_shared[*job.send] = true;
        }
        if (job.fading) {
            ++l.hall_uses[*job.fading];
            l.hall_shared[*job.fading] = true;
        }
    }

    l.items.clear();
    for (auto& slot : slots_) {
        if (!slot) continue;
        const float target = target_gain(levels_, slot->settings, slot->muted);
        l.items.push_back(Item{slot->engine.get(), slot->gain, target});
        slot->gain = target;
    }
    for (Ringing& r : l.ringing) {
        const std::uint64_t hold_before = r.hold_left;
        r.hold_left = hold_before > n ? hold_before - n : 0;
        if (hold_before <= n) r.held.clear();
        // Time stands still while the engine still holds keys or pedals or has events waiting.
        const std::uint64_t left_after = !r.held.holds() && r.queue.empty() ? (r.left > n ? r.left - n : 0) : r.left;
        const float m = r.muted ? 0.0f : 1.0f;
        const auto fade = static_cast<float>(std::max<std::uint64_t>(r.fade, 1));
        const float g0 = std::min(static_cast<float>(r.left) / fade, 1.0f) * r.gain * r.mute_factor;
        const float g1 = std::min(static_cast<float>(left_after) / fade, 1.0f) * r.gain * m;
        l.items.push_back(Item{r.engine.get(), g0, g1});
        r.left = left_after;
        r.mute_factor = m;
    }
}

void LayerMix::render_one(Engine& engine, std::span<float> left, std::span<float> right, std::size_t n) noexcept {
    if (renders_pieces()) {
        engine.process_piece(left.first(n), right.first(n));
    } else {
        engine.process(left, right);
    }
}

void LayerMix::render_items(std::size_t n) noexcept {
    Lists& l = *lists_;
    const bool pieces = renders_pieces();
    std::size_t voiced = 0;
    for (Item& item : l.items) {
        item.voiced = item.engine->active_voices() != 0;
        if (item.voiced) ++voiced;
    }
    const auto render = [n](Engine& engine, Pair& x, bool whole_block) {
        if (whole_block) {
            engine.process(x.left, x.right);
        } else {
            engine.process_piece(std::span<float>(x.left).first(n), std::span<float>(x.right).first(n));
        }
    };

    if (pieces && voiced < 2) {
        // One sounding source at most: handing work to the pool would cost more than it saves.
        for (std::size_t i = 0; i < l.items.size(); ++i) render(*l.items[i].engine, l.scratch[i], false);
        return;
    }

    // In pieces, the first sounding source and every silent one stay here and the other sounding
    // ones go to the pool, so one block costs about what its busiest source costs. In whole
    // blocks (offline renders) every source but the first goes to the pool.
    l.piece_jobs.resize(l.items.size());
    LayerPool::Scope scope(layer_pool());
    bool kept_voiced = false;
    for (std::size_t i = 0; i < l.items.size(); ++i) {
        Item& item = l.items[i];
        if (pieces) {
            item.on_pool = item.voiced && kept_voiced;
            kept_voiced = kept_voiced || item.voiced;
        } else {
            item.on_pool = i > 0;
        }
        if (!item.on_pool) continue;
        const std::size_t frames = pieces ? n : BLOCK_FRAMES;
        l.piece_jobs[i] = PieceJob{item.engine, std::span<float>(l.scratch[i].left).first(frames),
                                   std::span<float>(l.scratch[i].right).first(frames), !pieces};
        scope.spawn(
            [](void* context) {
                auto* job = static_cast<PieceJob*>(context);
                if (job->whole_block) {
                    job->engine->process(job->left, job->right);
                } else {
                    job->engine->process_piece(job->left, job->right);
                }
            },
            &l.piece_jobs[i]);
    }
    for (std::size_t i = 0; i < l.items.size(); ++i) {
        if (!l.items[i].on_pool) render(*l.items[i].engine, l.scratch[i], !pieces);
    }
    scope.wait();
}

void LayerMix::mix_items(std::span<float> left, std::span<float> right, std::size_t n) noexcept {
    Lists& l = *lists_;
    for (std::size_t h = 0; h < l.halls.size(); ++h) {
        if (!l.halls[h] || !l.hall_shared[h]) continue;
        std::fill_n(l.halls[h]->left_sum.begin(), n, 0.0f);
        std::fill_n(l.halls[h]->right_sum.begin(), n, 0.0f);
    }
    for (std::size_t i = 0; i < l.items.size(); ++i) {
        const Item& item = l.items[i];
        const Job& job = l.jobs[i];
        Pair& x = l.scratch[i];
        const float g0 = item.gain_start;
        const float g1 = item.gain_end;
        if (!job.send) {
            add_ramp(left, right, x.left, x.right, n, g0, g1);
        } else if (l.hall_shared[*job.send]) {
            // Summed into the hall, whose room runs once on the sum; each source enters at its
            // own room level relative to the hall's.
            Hall& hall = present_hall(*job.send);
            const float r = job.room_level;
            const float w0 = job.fading ? 1.0f - job.fade_start : 1.0f;
            const float w1 = job.fading ? 1.0f - job.fade_end : 1.0f;
            add_ramp(hall.left_sum, hall.right_sum, x.left, x.right, n, w0 * g0 * r / hall.level,
                     w1 * g1 * r / hall.level);
            if (job.fading && l.halls[*job.fading]) {
                Hall& leaving = *l.halls[*job.fading];
                add_ramp(leaving.left_sum, leaving.right_sum, x.left, x.right, n,
                         job.fade_start * g0 * r / leaving.level, job.fade_end * g1 * r / leaving.level);
            }
        } else {
            hall_in_place(*job.send, job.room_level, x.left, x.right, n);
            add_ramp(left, right, x.left, x.right, n, g0, g1);
        }
    }
}

Hall& LayerMix::present_hall(std::size_t index) noexcept {
    auto& halls = lists_->halls;
    if (index >= halls.size() || !halls[index]) korvane_base::fatal("a layer's room");
    return *halls[index];
}

void LayerMix::hall_in_place(std::size_t index, float room_level, std::span<float> left, std::span<float> right,
                             std::size_t n) noexcept {
    // L x room(x x r / L): the source's room at its own level, whatever the level of the hall.
    Hall& hall = present_hall(index);
    if (room_level != hall.level) scale(left, right, n, room_level / hall.level);
    run_room(hall, left, right, n);
    scale(left, right, n, hall.level);
}

void LayerMix::run_room(Hall& hall, std::span<float> left, std::span<float> right, std::size_t n) noexcept {
    const bool measuring = MEASURING.load(std::memory_order_relaxed);
    const auto start = measuring ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    if (hall.room) hall.room->run(left.first(n), right.first(n), renders_pieces());
    if (measuring) {
        const auto spent = std::chrono::steady_clock::now() - start;
        block_room_time_ += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
    }
}

void LayerMix::run_halls(std::span<float> left, std::span<float> right, std::size_t n) noexcept {
    Lists& l = *lists_;
    for (std::size_t h = 0; h < l.halls.size(); ++h) {
        if (!l.halls[h]) continue;
        Hall& hall = *l.halls[h];
        const std::uint32_t uses = l.hall_uses[h];
        bool run = uses >= 2 || (uses == 1 && l.hall_shared[h]);
        if (uses == 0 && hall.room && hall.room->busy()) {
            // Nobody feeds the hall any more, but its tail still rings out.
            std::fill_n(hall.left_sum.begin(), n, 0.0f);
            std::fill_n(hall.right_sum.begin(), n, 0.0f);
            run = true;
        }
        if (!run) continue;
        run_room(hall, hall.left_sum, hall.right_sum, n);
        for (std::size_t i = 0; i < n; ++i) left[i] += hall.left_sum[i] * hall.level;
        for (std::size_t i = 0; i < n; ++i) right[i] += hall.right_sum[i] * hall.level;
    }
}

void LayerMix::drop_done() noexcept {
    Lists& l = *lists_;
    // Done entries leave in order, the others keep theirs. They go to the reclaim queue, so
    // their engines (and below, the halls' rooms) are destroyed on the housekeeper's thread;
    // when the queue is short of room they stay, silent, and leave after a later block.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < l.ringing.size(); ++i) {
        Ringing& r = l.ringing[i];
        if ((r.left == 0 || (r.engine->idle() && r.queue.empty())) && room_to_let_go()) {
            retire_thing(std::move(r));
        } else {
            if (kept != i) l.ringing[kept] = std::move(r);
            ++kept;
        }
    }
    bool changed = kept != l.ringing.size();
    while (l.ringing.size() > kept) l.ringing.pop_back();
    for (std::size_t h = 0; h < l.halls.size(); ++h) {
        if (!l.halls[h]) continue;
        const bool owned = std::any_of(slots_.begin(), slots_.end(), [h](const auto& s) { return s && s->hall == h; });
        const bool played = std::any_of(l.ringing.begin(), l.ringing.end(), [h](const Ringing& r) { return r.hall == h; });
        const bool ringing_out = l.halls[h]->room && l.halls[h]->room->busy();
        if (owned || played || ringing_out || !room_to_let_go()) continue;
        retire_thing(std::move(*l.halls[h]));
        l.halls[h].reset();
        changed = true;
    }
    if (changed) publish_room();
}

}  // namespace korvane_core::stream::layers
