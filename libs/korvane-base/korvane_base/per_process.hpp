#pragma once
#include <pthread.h>

#include <atomic>
#include <memory>

#include "korvane_base/fatal.hpp"

namespace korvane_base {

// One object of a kind per process, made on first use, that owns threads: a forked child gets an
// object of its own on its first use, since the old one's threads did not come along and its
// locks may have been held at the fork for good. The objects left behind by forks stay reachable
// from here and are never destroyed (destroying one would join a thread the child does not have);
// each is told which one was left before it, `T::forsake(T* before)`, so that the chain stays
// reachable.
//
// `make` builds the object; `unregistered` is the fatal message should the fork handler not be
// registered. Keep one PerProcess in a function-local static: it is destroyed, and the object with
// it, when the process ends or the module that holds it is unloaded.
//
// Threads: get from any, but never a real-time thread on first use (it builds the object). The
// fork handler runs in the child, which has only the thread that forked: it takes no lock.
template <class T>
class PerProcess {
public:
    PerProcess(const char* unregistered, T* (*make)()) : make_(make) {
        // The handler goes with the module that registered it when that module is unloaded.
        if (::pthread_atfork(nullptr, nullptr, &PerProcess::forked) != 0)
            fatal(unregistered);
        the_one_.store(this, std::memory_order_release);
    }
    ~PerProcess() {
        the_one_.store(nullptr, std::memory_order_release);
        delete current_.exchange(nullptr, std::memory_order_acq_rel);
    }
    PerProcess(const PerProcess&) = delete;
    PerProcess& operator=(const PerProcess&) = delete;

    T& get() {
        if (T* made = current_.load(std::memory_order_acquire)) return *made;
        std::unique_ptr<T> fresh{make_()};
        T* expected = nullptr;
        if (current_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) return *fresh.release();
        return *expected;  // another thread made one first; `fresh` goes
    }
    // The object if one has been made in this process, without making one.
    T* made() const noexcept { return current_.load(std::memory_order_acquire); }

private:
    static void forked() noexcept {
        PerProcess* one = the_one_.load(std::memory_order_acquire);
        if (one == nullptr) return;
        if (T* old = one->current_.exchange(nullptr, std::memory_order_acq_rel)) {
            old->forsake(one->forsaken_);
            one->forsaken_ = old;
        }
    }

    static inline std::atomic<PerProcess*> the_one_{nullptr};
    T* (*make_)();
    std::atomic<T*> current_{nullptr};
    T* forsaken_ = nullptr;
};

}  // namespace korvane_base
