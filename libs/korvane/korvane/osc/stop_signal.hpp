#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvane::osc {

// The OSC server's stop flag. The receive thread only reads it after each datagram; the
// limiting report waits on it between reports, so raising it ends that wait at once instead of
// after up to 100 ms.
class StopSignal {
public:
    void raise() {
        {
            std::lock_guard guard(lock_);
            raised_.store(true, std::memory_order_release);
        }
        changed_.notify_all();
    }

    bool raised() const noexcept { return raised_.load(std::memory_order_acquire); }

    // Waits `period` or until raised; whether it is raised.
    bool wait_for(std::chrono::milliseconds period) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, period, [&] { return raised(); });
    }

private:
    std::atomic<bool> raised_{false};
    std::mutex lock_;
    std::condition_variable changed_;
};

}  // namespace korvane::osc
