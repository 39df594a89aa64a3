#include "korvane_core/stream/layers/housekeeper.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "korvane_base/fatal.hpp"
#include "korvane_base/heap_trim.hpp"

namespace korvane_core::stream::layers {

Housekeeper::Housekeeper() {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::exception& e) {
        korvane_base::fatal(fmt::format("the layers' reclaim thread: {}", e.what()));
    }
}

Housekeeper::~Housekeeper() {
    {
        const std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Housekeeper::enter(ReclaimQueue& queue) {
    const std::lock_guard guard(lock_);
    queues_.push_back(&queue);
}

void Housekeeper::leave(ReclaimQueue& queue) noexcept {
    std::unique_lock guard(lock_);
    std::erase(queues_, &queue);
    passed_.wait(guard, [&] { return emptying_ != &queue; });
}

void Housekeeper::hurry() noexcept {
    {
        const std::lock_guard guard(lock_);
        hurried_ = true;
    }
    wake_.notify_all();
}

void Housekeeper::trim_soon() noexcept {
    const std::lock_guard guard(lock_);
    trim_due_ = true;
}

std::uint64_t Housekeeper::destroyed() const noexcept {
    const std::lock_guard guard(lock_);
    return destroyed_;
}

std::uint64_t Housekeeper::trims() const noexcept {
    const std::lock_guard guard(lock_);
    return trims_;
}

void Housekeeper::run() noexcept {
    pthread_setname_np(pthread_self(), "korvane reclaim");
    std::unique_lock guard(lock_);
    while (!stop_) {
        pass(guard);
        if (trim_due_) {
            trim_due_ = false;
            guard.unlock();
            korvane_base::trim_heap();
            guard.lock();
            ++trims_;
        }
        wake_.wait_for(guard, LOOK_EVERY, [&] { return stop_ || hurried_; });
        hurried_ = false;
    }
}

void Housekeeper::pass(std::unique_lock<std::mutex>& guard) noexcept {
    // The lock is let go while a queue is emptied: destroying a piano engine takes a while (its
    // threads are joined), and what is destroyed may itself hold a mix that leaves. A queue that
    // leaves meanwhile shifts the list, so one may be skipped until the next round.
    for (std::size_t i = 0; i < queues_.size(); ++i) {
        ReclaimQueue* queue = queues_[i];
        if (queue->waiting() == 0) continue;
        emptying_ = queue;
        guard.unlock();
        const std::size_t count = queue->destroy_retired();
        guard.lock();
        emptying_ = nullptr;
        destroyed_ += count;
        if (count != 0) trim_due_ = true;
        passed_.notify_all();
    }
}

namespace {

// The process's housekeeper, replaced in a forked child (see `housekeeper`).
korvane_base::PerProcess<Housekeeper>& keeper() {
    static korvane_base::PerProcess<Housekeeper> kept(
        "the layers' reclaim thread: the fork handler could not be registered", [] { return new Housekeeper(); });
    return kept;
}

}  // namespace

Housekeeper& housekeeper() { return keeper().get(); }

void trim_heap_soon() noexcept {
    if (Housekeeper* running = keeper().made()) {
        running->trim_soon();
    } else {
        korvane_base::trim_heap();
    }
}

}  // namespace korvane_core::stream::layers
