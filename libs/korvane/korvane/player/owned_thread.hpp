#pragma once
#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace korvane::player {

// A service thread and the stop flag it watches, owned by one handle: dropping (or replacing)
// the handle raises the flag and joins the thread, so nothing it touches is let go while it
// runs. The flag is shared because the thread and other handles on its state read it too.
class OwnedThread {
public:
    OwnedThread() = default;
    OwnedThread(std::shared_ptr<std::atomic<bool>> stop, std::thread thread) noexcept
        : stop_(std::move(stop)), thread_(std::move(thread)) {}

    OwnedThread(OwnedThread&&) noexcept = default;
    OwnedThread& operator=(OwnedThread&& other) noexcept {
        if (this != &other) {
            join();
            stop_ = std::move(other.stop_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~OwnedThread() { join(); }

    // Raises the stop flag and waits for the thread to end; nothing when there is none.
    void join() noexcept {
        if (!thread_.joinable()) return;
        stop_->store(true, std::memory_order_release);
        thread_.join();
    }

private:
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

}  // namespace korvane::player
