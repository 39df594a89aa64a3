#include "korvane_core/stream/layers/layer_pool.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "korvane_base/fatal.hpp"
#include "korvane_core/stream/engine.hpp"

namespace korvane_core::stream::layers {

namespace {

// A slot is BUSY while its job is written in or taken out, so only one thread touches it then.
enum SlotState : std::uint32_t { EMPTY = 0, BUSY = 1, READY = 2 };

// Sleeping and waking go straight to the kernel's futex: the library's atomic wait yields the
// processor a dozen times before it sleeps, which on a busy machine can hand an audio thread's
// time slice to another process in the middle of a block.
void sleep_while(std::atomic<std::uint32_t>& word, std::uint32_t seen) noexcept {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void wake(std::atomic<std::uint32_t>& word, int count) noexcept {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Polls `word` for a change for a short while before sleeping: a wake-up costs tens of
// microseconds, more than most waits for the last job of a block.
bool changes_soon(const std::atomic<std::uint32_t>& word, std::uint32_t seen, int rounds) noexcept {
    for (int i = 0; i < rounds; ++i) {
        if (word.load(std::memory_order_relaxed) != seen) return true;
        _mm_pause();
    }
    return false;
}

// Pauses of polling: workers poll briefly for a following job, owners longer for their last job.
constexpr int WORKER_POLL = 1 << 9;
constexpr int OWNER_POLL = 1 << 13;

}  // namespace

std::size_t pool_threads(std::size_t processors) noexcept {
    const std::size_t p = processors == 0 ? 2 : processors;
    return p == 1 ? 1 : std::min<std::size_t>(p - 1, 3);
}

LayerPool::LayerPool(std::size_t threads) {
    const std::size_t count = std::max<std::size_t>(threads, 1);
    try {
        workers_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this, i] { work(i); });
    } catch (const std::exception& e) {
        korvane_base::fatal(fmt::format("the layers' threads: {}", e.what()));
    }
}

LayerPool::~LayerPool() {
    stop_.store(true);
    posted_.fetch_add(1);
    wake(posted_, INT32_MAX);
    for (auto& t : workers_) t.join();
}

void LayerPool::work(std::size_t index) noexcept {
    // Thread names are limited to 15 bytes on Linux; a longer one would be refused outright.
    std::string name = fmt::format("korvane layer {}", index);
    name.resize(std::min<std::size_t>(name.size(), 15));
    pthread_setname_np(pthread_self(), name.c_str());
    try {
        SOUND_THREAD_START.call();
    } catch (const std::exception& e) {
        korvane_base::fatal(fmt::format("the layers' threads: {}", e.what()));
    } catch (...) {
        korvane_base::fatal("the layers' threads");
    }
    for (;;) {
        // Read the counter before looking for work: a job posted after the look changes it, so
        // the wait below returns at once instead of sleeping past the job.
        const std::uint32_t seen = posted_.load();
        if (stop_.load()) return;
        if (run_one(nullptr)) continue;
        if (changes_soon(posted_, seen, WORKER_POLL)) continue;
        // Announce the sleep before the last look, so that a poster either sees a sleeper to
        // wake or has changed the counter the sleep compares against.
        idle_workers_.fetch_add(1);
        if (posted_.load() == seen && !stop_.load()) sleep_while(posted_, seen);
        idle_workers_.fetch_sub(1);
    }
}

bool LayerPool::run_one(const Scope* only) noexcept {
    for (Slot& slot : slots_) {
        if (slot.state.load(std::memory_order_acquire) != READY) continue;
        if (only != nullptr && slot.scope.load(std::memory_order_relaxed) != only) continue;
        std::uint32_t expected = READY;
        if (!slot.state.compare_exchange_strong(expected, BUSY, std::memory_order_acq_rel)) continue;
        // The slot is ours now (possibly reused by another scope since the look above; any
        // job taken is run, so that does no harm).
        const JobFn fn = slot.fn.load(std::memory_order_relaxed);
        void* const context = slot.context.load(std::memory_order_relaxed);
        Scope* const scope = slot.scope.load(std::memory_order_relaxed);
        slot.state.store(EMPTY, std::memory_order_release);
        run_job(fn, context, *scope);
        return true;
    }
    return false;
}

void LayerPool::run_job(JobFn fn, void* context, Scope& scope) noexcept {
    try {
        fn(context);
    } catch (...) {
        if (!scope.failed_.exchange(true)) scope.error_ = std::current_exception();
    }
    // The scope may end as soon as its count reaches 0, so it is not touched after this.
    scope.remaining_.fetch_sub(1, std::memory_order_acq_rel);
    finished_.fetch_add(1);
}

void LayerPool::Scope::spawn(JobFn fn, void* context) {
    remaining_.fetch_add(1, std::memory_order_relaxed);
    pool_.spawned_.fetch_add(1, std::memory_order_relaxed);
    for (Slot& slot : pool_.slots_) {
        std::uint32_t expected = EMPTY;
        if (!slot.state.compare_exchange_strong(expected, BUSY, std::memory_order_acquire)) continue;
        slot.fn.store(fn, std::memory_order_relaxed);
        slot.context.store(context, std::memory_order_relaxed);
        slot.scope.store(this, std::memory_order_relaxed);
        slot.state.store(READY, std::memory_order_release);
        pool_.posted_.fetch_add(1);
        if (pool_.idle_workers_.load() != 0) wake(pool_.posted_, 1);
        return;
    }
    pool_.run_job(fn, context, *this);
}

void LayerPool::Scope::finish_all() noexcept {
    for (;;) {
        if (remaining_.load(std::memory_order_acquire) == 0) return;
        if (pool_.run_one(this)) continue;
        const std::uint32_t seen = pool_.finished_.load();
        if (remaining_.load(std::memory_order_acquire) == 0) return;
        if (changes_soon(pool_.finished_, seen, OWNER_POLL)) continue;
        // A job of this scope runs on a pool thread that has lost its processor. The owner is
        // usually a sound thread, so it does not sleep in the kernel here: it gives its processor
        // to whoever is ready (that thread, when they share one) and looks again.
        sched_yield();
    }
}

void LayerPool::Scope::wait() {
    finish_all();
    if (failed_.load(std::memory_order_acquire)) {
        failed_.store(false);
        std::rethrow_exception(std::exchange(error_, nullptr));
    }
}

LayerPool::Scope::~Scope() { finish_all(); }

LayerPool& layer_pool() {
    static LayerPool pool(pool_threads(std::thread::hardware_concurrency()));
    return pool;
}

}  // namespace korvane_core::stream::layers
