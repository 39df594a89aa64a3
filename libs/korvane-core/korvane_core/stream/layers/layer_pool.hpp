#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace korvane_core::stream::layers {

// How many threads the layer pool has on a machine that reports `processors` processors
// (0 when it cannot tell, counted as 2): one fewer than the processors, at least one and at
// most three, so that the thread that renders the mix keeps a processor of its own.
std::size_t pool_threads(std::size_t processors) noexcept;

// A small data-parallel pool for rendering layers side by side. Its threads are named
// "korvane layer N" and call SOUND_THREAD_START when they start. Work is given in scopes: the
// caller spawns jobs, then waits for them, helping with its own jobs that no thread has taken
// yet, so a block never waits for a sleeping thread to wake.
//
// Spawning and waiting allocate nothing and take no lock: jobs sit in a fixed table of slots,
// idle pool threads sleep on an atomic counter, and the owner of a scope never sleeps: it polls
// and yields its processor until its jobs are done. When the table is full a job runs at once on
// the spawning thread.
class LayerPool {
public:
    using JobFn = void (*)(void* context);

    // Starts `threads` threads (at least one). A thread that the system refuses stops the
    // program with "the layers' threads".
    explicit LayerPool(std::size_t threads);
    ~LayerPool();
    LayerPool(const LayerPool&) = delete;
    LayerPool& operator=(const LayerPool&) = delete;

    std::size_t threads() const noexcept { return workers_.size(); }
    // Jobs spawned on this pool since it was made, counting those that ran on their caller.
    std::uint64_t jobs_spawned() const noexcept { return spawned_.load(std::memory_order_relaxed); }

    // A group of jobs that the owner waits for. The jobs and their contexts must outlive the
    // scope; the scope must outlive its jobs, which its destructor makes sure of.
    class Scope {
    public:
        explicit Scope(LayerPool& pool) noexcept : pool_(pool) {}
        // Waits for every job; a failure that nobody collected with `wait` is dropped, since the
        // scope only ends without `wait` when the owner is already failing.
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        void spawn(JobFn fn, void* context);
        // Returns when every job spawned so far has finished; rethrows the first failure of one.
        void wait();

    private:
        friend class LayerPool;
        void finish_all() noexcept;

        LayerPool& pool_;
        std::atomic<std::uint32_t> remaining_{0};
        std::atomic<bool> failed_{false};
        std::exception_ptr error_;
    };

private:
    struct Slot {
        std::atomic<std::uint32_t> state{0};
        std::atomic<JobFn> fn{nullptr};
        std::atomic<void*> context{nullptr};
        std::atomic<Scope*> scope{nullptr};
    };
    static constexpr std::size_t SLOTS = 64;

    void work(std::size_t index) noexcept;
    // Takes one waiting job (of `only` when given) and runs it; false when there was none.
    bool run_one(const Scope* only) noexcept;
    void run_job(JobFn fn, void* context, Scope& scope) noexcept;

    std::array<Slot, SLOTS> slots_;
    std::atomic<std::uint32_t> posted_{0};    // grows with every job posted; workers sleep on it
    std::atomic<std::uint32_t> finished_{0};  // grows with every job finished; owners poll it
    std::atomic<std::uint32_t> idle_workers_{0};     // workers asleep (or about to be) on posted_
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> spawned_{0};
    std::vector<std::thread> workers_;
};

// The process-wide pool, made on first use with `pool_threads` of the processor count and
// kept until the process ends.
LayerPool& layer_pool();

}  // namespace korvane_core::stream::layers
