/*
 * Stands in for an audio device by calling the data callback at the pace of real playback and
 * discarding the samples. open checks its arguments and builds a stream, whose thread starts in
 * the constructor and runs until the destructor stops it. stop_ is shared by the two threads and
 * is read and written only under lock_.
 */
#include "support/paced_shared.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane_test {

namespace {

using Clock = std::chrono::steady_clock;

class PacedStream final : public platform::audio::SharedStream {
public:
    PacedStream(double rate, std::size_t channels, std::size_t frames, platform::audio::DataCallback data)
        : thread_([this, rate, channels, frames, data = std::move(data)] { run(rate, channels, frames, data); }) {}

    // The flag is set under the lock, so the thread cannot miss the wake-up between testing it and
    // going to sleep. The join then waits for a callback still running, so a stream must not be
    // destroyed from its own callback.
    ~PacedStream() override {
        {
            std::lock_guard lock(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void run(double rate, std::size_t channels, std::size_t frames, const platform::audio::DataCallback& data) {
        std::vector<float> buffer(frames * channels, 0.0f);
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(frames) / rate));
        // The device's clock: period k is due at start + k periods, however late the callbacks
        // ran, so a slow callback is made up by the next ones as a real device's buffer would.
        const auto start = Clock::now();
        std::uint64_t done = 0;
        std::unique_lock lock(lock_);
        while (!stop_) {
            // The first period is due at once; with 480 frames at 48000 Hz the next ones follow at
            // 10 ms, 20 ms and so on. A due time already past does not wait, but stop_ is still
            // tested.
            const auto due = start + period * static_cast<std::int64_t>(done);
            if (wake_.wait_until(lock, due, [this] { return stop_; })) break;
            // The callback runs unlocked, so the destructor can set stop_ meanwhile.
            lock.unlock();
            // Whatever the callback leaves unwritten is silence, not the previous period's
            // samples.
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            data(buffer, channels);
            ++done;
            lock.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    // Last: it starts running once everything above is built.
    std::thread thread_;
};

}  // namespace

std::expected<platform::audio::SharedDevice, std::string> PacedShared::default_device() {
    return platform::audio::SharedDevice{"test output", 48000.0, 2};
}

std::expected<std::unique_ptr<platform::audio::SharedStream>, std::string> PacedShared::open(
    double rate, std::size_t channels, std::size_t frames, platform::audio::DataCallback data,
    platform::audio::ErrorCallback) {
    // Written as a negation so that a NaN rate is refused too.
    if (!(rate > 0.0) || channels == 0 || frames == 0) {
        return std::unexpected(std::string("the test output cannot open a stream without frames, channels or rate"));
    }
    return std::make_unique<PacedStream>(rate, channels, frames, std::move(data));
}

}  // namespace korvane_test
