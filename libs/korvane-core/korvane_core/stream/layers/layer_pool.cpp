#include "korvane_core/stream/layers/layer_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "korvane_core/fatal.hpp"
#include "korvane_core/stream/engine.hpp"

namespace korvane_core::stream::layers {

namespace {

// A slot is BUSY while its job is written in or taken out, so only one thread touches it then.
enum SlotState : std::uint32_t { EMPTY = 0, BUSY = 1, READY = 2 };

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
        fatal(fmt::format("the layers' threads: {}", e.what()));
    }
}

LayerPool::~LayerPool() {
    stop_.store(true);
    posted_.fetch_add(1);
    posted_.notify_all();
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
        fatal(fmt::format("the layers' threads: {}", e.what()));
    } catch (...) {
        fatal("the layers' threads");
    }
    for (;;) {
        // Read the counter before looking for work: a job posted after the look changes it, so
        // the wait below returns at once instead of sleeping past the job.
        const std::uint32_t seen = posted_.load();
        if (stop_.load()) return;
        if (run_one(nullptr)) continue;
        posted_.wait(seen);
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
    finished_.notify_all();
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
        pool_.posted_.notify_one();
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
        pool_.finished_.wait(seen);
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
