#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "korvane_core/stream/engine.hpp"
#include "piano_engine/stream/synth/voices/partials.hpp"
#include "piano_engine/stream/synth/voices/voice.hpp"

// The partials of a stretch's voices, rendered side by side with the samples of their described
// residuals. The oscillators and the residual are most of what a voice costs, and a pedalled chord
// of the whole keyboard sounds 88 voices of fresh partials at once: on the rendering thread alone
// that takes longer than the frames it makes, for as long as the chord is young, at the buffer
// sizes hosts play with. Each voice's partials and residual touch nothing but the voice, channels
// of their own and the scratch of the thread that renders them, so helper threads render those of
// the voices ahead while the rendering thread mixes the ones before, in voice order, from the
// channels they were rendered into. Every voice is rendered by the same code from the same state,
// and mixed in the same order, whoever rendered it: what is heard does not depend on the helpers,
// bit for bit.
//
// A stretch's voices are jobs, numbered in voice order. Each is rendered into one of SLOTS sets of
// channels, job i into slot i % SLOTS, so helpers run at most SLOTS jobs ahead of the mixing. The
// rendering thread takes each job in order: when no helper has claimed it, it renders the job
// itself; otherwise, while that helper renders it, it renders later jobs no one has claimed, and
// then waits (at most one voice's partials, spinning without a lock or a system call for a while,
// then yielding its time slice). One atomic word holds the stretch's generation, its job count and
// the next job to claim, so a helper still looking at an earlier stretch can never claim a job of
// this one by mistake.
//
// Threads: start runs off the rendering thread and allocates (the job table, the slots' channels
// and each thread's residual scratch, with every page written, and the helpers); the destructor, off it too, stops and joins the helpers
// (at most one voice's partials long). job, begin, take and release run on the rendering thread and
// neither allocate, free nor lock; begin wakes sleeping helpers through the kernel when the
// stretch's partials are worth sharing. A crew with no helpers has one slot, and its rendering
// thread renders every job itself, as the engine always did.
namespace piano_engine::stream::synth {

class VoiceCrew {
public:
    static constexpr std::size_t MOST_FRAMES = korvane_core::stream::BLOCK_FRAMES;
    static constexpr std::size_t MOST_LOOKS = MOST_FRAMES / korvane_core::stream::PIECE_GRID;
    static constexpr std::size_t SLOTS = 8;
    // At most this many helpers.
    static constexpr std::size_t MOST_HELPERS = 3;
    // Below this many oscillators sounding in a stretch, the helpers are not woken: one thread
    // renders them in well under the stretch's own time (about two fifths of it on the machines we
    // measure), and an engine that shares less leaves the processors to the host's other tracks,
    // which it renders side by side already.
    static constexpr std::size_t SHARED_OSCILLATORS = 3000;

    // One voice's partials over the stretch, and what mixing it needs of how they were cut.
    struct Job {
        Voice* voice = nullptr;
        std::size_t from = 0;   // the voice's first frame in the block
        std::size_t n = 0;      // frames rendered
        double damping = 0;
        double beta = 0;        // 2^(bend / 1200) - 1
        std::array<std::size_t, MOST_LOOKS> looks{};  // counted from the voice's first frame
        std::size_t count = 0;
        std::size_t landing = SIZE_MAX;  // the voice's damper glide in the stretch, if any
        std::uint64_t residual_until = 0;  // the residual's samples made before this one
    };
    // A job's channels, each at least MOST_FRAMES long, and the partials' energies at its looks.
    struct Slot {
        std::vector<float> left, right, left_only, right_only, share;
        std::array<double, MOST_LOOKS> energies{};
        VoiceChannels channels() noexcept { return {left, right, left_only, right_only, share}; }
    };

    // A crew of `helpers` threads (at most MOST_HELPERS, and one fewer than the processors the
    // process may run on; fewer when a thread cannot start) for `jobs` voices at most, at sample
    // rate `rate`.
    static std::unique_ptr<VoiceCrew> start(std::size_t helpers, std::size_t jobs, double rate);
    VoiceCrew(const VoiceCrew&) = delete;
    VoiceCrew& operator=(const VoiceCrew&) = delete;
    ~VoiceCrew();

    std::size_t helpers() const noexcept { return helpers_.size(); }
    // Jobs the helpers have rendered since the start: what they took off the rendering thread.
    std::uint64_t helped() const noexcept { return helped_.load(std::memory_order_relaxed); }
    std::size_t most_jobs() const noexcept { return jobs_.size(); }

    // Rendering thread, before begin: job i of the coming stretch, to fill in.
    Job& job(std::size_t i) noexcept { return jobs_[i]; }
    // Rendering thread: the stretch's first `count` jobs are filled in; their `oscillators`
    // decide whether helpers are woken.
    void begin(std::size_t count, std::size_t oscillators) noexcept;
    // Rendering thread, for each job in order: its slot once its partials are rendered.
    Slot& take(std::size_t i) noexcept;
    // Rendering thread: done with job i's slot.
    void release(std::size_t i) noexcept;

private:
    VoiceCrew(std::size_t jobs, std::size_t slots, double rate);
    enum class Claim { rendered, wait, none };
    // Claims the next job and renders it in `scratch` when it may be rendered now; wait when
    // its slot still holds a job the rendering thread has not mixed.
    Claim claim_one(residual::RenderScratch& scratch) noexcept;
    void run(std::uint32_t generation, std::size_t i, residual::RenderScratch& scratch) noexcept;
    void help(residual::RenderScratch& scratch) noexcept;

    double rate_;
    std::vector<Job> jobs_;
    std::vector<Slot> slots_;
    // What each thread renders residuals in: the rendering thread's first, then one per helper.
    std::vector<std::unique_ptr<residual::RenderScratch>> scratches_;
    // generation << 32 | count << 16 | next job to claim
    std::atomic<std::uint64_t> state_{0};
    // generation << 32 | jobs whose slots the rendering thread is done with
    std::atomic<std::uint64_t> released_{0};
    // per slot: generation << 32 | the job rendered into it + 1
    std::unique_ptr<std::atomic<std::uint64_t>[]> done_;
    // The futex word: bumped by a begin that shares and by the destructor.
    std::atomic<std::uint32_t> wake_{0};
    std::atomic<bool> closing_{false};
    std::atomic<std::uint64_t> helped_{0};
    std::uint32_t generation_ = 0;  // the rendering thread's
    std::vector<std::thread> helpers_;
};

}  // namespace piano_engine::stream::synth
