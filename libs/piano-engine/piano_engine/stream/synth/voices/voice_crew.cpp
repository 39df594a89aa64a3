#include "piano_engine/stream/synth/voices/voice_crew.hpp"

#include <immintrin.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <climits>
#include <system_error>

#include "korvane_base/futex.hpp"

namespace piano_engine::stream::synth {
namespace {

constexpr std::uint64_t pack(std::uint32_t generation, std::size_t low) noexcept {
    return static_cast<std::uint64_t>(generation) << 32 | static_cast<std::uint64_t>(low);
}
constexpr std::uint32_t generation_of(std::uint64_t word) noexcept { return static_cast<std::uint32_t>(word >> 32); }
constexpr std::size_t count_of(std::uint64_t state) noexcept { return static_cast<std::size_t>((state >> 16) & 0xFFFF); }
constexpr std::size_t next_of(std::uint64_t state) noexcept { return static_cast<std::size_t>(state & 0xFFFF); }

// A helper with nothing to claim looks again this many times (a pause between looks) before it
// sleeps: long enough to meet the next stretch of a call, far shorter than a call's pause.
constexpr int IDLE_LOOKS = 256;
// The rendering thread waits this many pauses for a helper's voice, and a helper this many for
// a slot to be mixed, before yielding the processor each time it looks: a thread taken off its
// processor (more threads than processors) would otherwise be kept off it by the one waiting.
constexpr int PATIENT_LOOKS = 4096;

// The processors this process may run on (those a `taskset` leaves it), which the machine's
// count overstates: helpers past them only take turns with the rendering thread.
std::size_t usable_processors() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(CPU_COUNT(&set), 1);
    return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

}  // namespace

VoiceCrew::VoiceCrew(std::size_t jobs, std::size_t slots, double rate)
    : rate_(rate), jobs_(jobs), slots_(slots), done_(new std::atomic<std::uint64_t>[slots]) {
    for (Slot& s : slots_)
        for (auto* ch : {&s.left, &s.right, &s.left_only, &s.right_only, &s.share}) ch->assign(MOST_FRAMES, 0.0f);
    for (std::size_t i = 0; i < slots; ++i) done_[i].store(0);
}

std::unique_ptr<VoiceCrew> VoiceCrew::start(std::size_t helpers, std::size_t jobs, double rate) {
    const std::size_t processors = usable_processors();
    helpers = std::min({helpers, MOST_HELPERS, processors - 1});
    jobs = std::min<std::size_t>(jobs, 0xFFFF);
    std::unique_ptr<VoiceCrew> crew(new VoiceCrew(jobs, helpers == 0 ? 1 : SLOTS, rate));
    for (std::size_t s = 0; s <= helpers; ++s) crew->scratches_.push_back(std::make_unique<residual::RenderScratch>());
    for (std::size_t h = 0; h < helpers; ++h) {
        try {
            crew->helpers_.emplace_back([c = crew.get(), scratch = crew->scratches_[h + 1].get()] {
                pthread_setname_np(pthread_self(), "korvane voices");
                c->help(*scratch);
            });
        } catch (const std::system_error&) {
            break;  // fewer helpers: the rendering thread takes what they would have
        }
    }
    return crew;
}

VoiceCrew::~VoiceCrew() {
    closing_.store(true);
    wake_.fetch_add(1);
    korvane_base::futex_wake(wake_, INT_MAX);
    for (std::thread& t : helpers_) t.join();
}

void VoiceCrew::begin(std::size_t count, std::size_t oscillators) noexcept {
    ++generation_;
    released_.store(pack(generation_, 0), std::memory_order_release);
    state_.store(pack(generation_, std::min(count, jobs_.size()) << 16), std::memory_order_release);
    if (!helpers_.empty() && count > 1 && oscillators >= SHARED_OSCILLATORS) {
        wake_.fetch_add(1, std::memory_order_release);
        korvane_base::futex_wake(wake_, static_cast<int>(helpers_.size()));
    }
}

VoiceCrew::Slot& VoiceCrew::take(std::size_t i) noexcept {
    Slot& slot = slots_[i % slots_.size()];
    std::uint64_t s = state_.load(std::memory_order_acquire);
    // Every job before i is released, so none past i can have been claimed while i was not.
    residual::RenderScratch& scratch = *scratches_[0];
    if (next_of(s) == i && state_.compare_exchange_strong(s, s + 1, std::memory_order_acq_rel)) {
        run(generation_, i, scratch);
        return slot;
    }
    const std::uint64_t rendered = pack(generation_, i + 1);
    std::atomic<std::uint64_t>& done = done_[i % slots_.size()];
    // While a helper renders it, the voices after it that no one has claimed are rendered here.
    for (int looks = 0; done.load(std::memory_order_acquire) != rendered;) {
        if (claim_one(scratch) == Claim::rendered) continue;
        if (++looks < PATIENT_LOOKS) _mm_pause();
        else sched_yield();
    }
    return slot;
}

void VoiceCrew::release(std::size_t i) noexcept {
    released_.store(pack(generation_, i + 1), std::memory_order_release);
}

VoiceCrew::Claim VoiceCrew::claim_one(residual::RenderScratch& scratch) noexcept {
    std::uint64_t s = state_.load(std::memory_order_acquire);
    for (;;) {
        const std::size_t next = next_of(s);
        if (next >= count_of(s)) return Claim::none;
        const std::uint64_t released = released_.load(std::memory_order_acquire);
        // A later stretch has begun since s was read: look at it afresh.
        if (generation_of(released) != generation_of(s)) {
            s = state_.load(std::memory_order_acquire);
            continue;
        }
        // Its slot still holds a job the rendering thread has not mixed.
        if (next >= static_cast<std::size_t>(released & 0xFFFFFFFF) + slots_.size()) return Claim::wait;
        if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            run(generation_of(s), next, scratch);
            return Claim::rendered;
        }
    }
}

void VoiceCrew::run(std::uint32_t generation, std::size_t i, residual::RenderScratch& scratch) noexcept {
    const Job& j = jobs_[i];
    Slot& slot = slots_[i % slots_.size()];
    Voice& v = *j.voice;
    std::fill_n(slot.left.begin(), j.n, 0.0f);
    if (v.stereo) {
        std::fill_n(slot.right.begin(), j.n, 0.0f);
        std::fill_n(slot.left_only.begin(), j.n, 0.0f);
        std::fill_n(slot.right_only.begin(), j.n, 0.0f);
    }
    if (v.share) std::fill_n(slot.share.begin(), j.n, 0.0f);
    std::fill(slot.energies.begin(), slot.energies.end(), 0.0);
    render_partials(v, j.n, j.damping, j.beta, rate_, slot.channels(), std::span<const std::size_t>(j.looks.data(), j.count),
                    slot.energies);
    std::erase_if(v.partials, [](const Osc& o) { return o.state.norm() < 1e-12; });
    make_residual(v, j.residual_until, scratch);
    done_[i % slots_.size()].store(pack(generation, i + 1), std::memory_order_release);
}

void VoiceCrew::help(residual::RenderScratch& scratch) noexcept {
    for (;;) {
        const std::uint32_t seen = wake_.load(std::memory_order_acquire);
        if (closing_.load()) return;
        // Waiting for a slot to be mixed is not idling: the stretch still has voices to render.
        for (int idle = 0, waited = 0; idle < IDLE_LOOKS && !closing_.load(std::memory_order_relaxed);) {
            switch (claim_one(scratch)) {
                case Claim::rendered:
                    idle = waited = 0;
                    helped_.fetch_add(1, std::memory_order_relaxed);
                    continue;
                case Claim::wait:
                    if (++waited >= PATIENT_LOOKS) {
                        sched_yield();
                        continue;
                    }
                    break;
                case Claim::none:
                    ++idle;
                    break;
            }
            _mm_pause();
        }
        korvane_base::futex_wait(wake_, seen);
    }
}

}  // namespace piano_engine::stream::synth
