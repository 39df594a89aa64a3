/*
 * Plays a fill through a stream that a dedicated thread builds, watches and rebuilds. The stream's
 * callback and that thread share the fill under one lock, while atomics carry the time of the last
 * callback, a stream error and the stop request. The thread's loop has two states, told apart by
 * whether `stream` is null: watching, or drawing audio into a discarded buffer until a build
 * succeeds. The first build's outcome goes through the promise before the loop starts; later
 * failures are only retried.
 */
#include "korvane/shared_out/shared_out.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "korvane/player/spawn.hpp"
#include "korvane_base/numeric.hpp"
#include "platform/thread.hpp"

namespace korvane::shared_out {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto WATCH_EVERY = std::chrono::milliseconds(50);
constexpr auto LOST_STEP = std::chrono::milliseconds(10);
constexpr auto RETRY_AFTER = std::chrono::milliseconds(500);
constexpr std::int64_t SILENT_FOR_MS = 1000;

void say(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// The fill, shared by the stream's callback and the keeper while the device is lost. The
// callback only tries the lock: at a hand-over it plays one buffer of silence rather than wait
// on a thread of normal priority.
struct Guarded {
    std::mutex lock;
    std::unique_ptr<player::OutputFill> fill;
};

}  // namespace

std::expected<Built, std::string> build(double rate, platform::audio::DataCallback data,
                                        std::shared_ptr<std::atomic<bool>> failed) {
    const auto api = platform::audio::shared_api();
    const auto device = api->default_device();
    if (!device) return std::unexpected(device.error());
    // The rates are compared exactly and nothing here resamples: a device at 44100 Hz asked for
    // 48000 is refused.
    if (device->rate != rate) {
        return std::unexpected(fmt::format("{} plays at {} Hz, not {}", device->name,
                                           korvane_base::saturating_cast<std::uint64_t>(std::round(device->rate)), rate));
    }
    // About 10 ms a callback; a device that takes more is covered by the start's raise.
    const auto frames = korvane_base::saturating_cast<std::size_t>(std::floor(rate / 100.0));
    // The lambda holds its own reference to the flag, so a late error still has a flag to write to
    // after the keeper has moved on to a new one.
    auto stream = api->open(rate, device->channels, frames, std::move(data), [failed](const std::string& text) {
        say(fmt::format("audio error: {}\n", text));
        failed->store(true, std::memory_order_release);
    });
    if (!stream) return std::unexpected(stream.error());
    return Built{std::move(*stream), device->name};
}

SharedOut::SharedOut(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<std::uint64_t>> reopens,
                     std::thread thread) noexcept
    : stop_(std::move(stop)), reopens_(std::move(reopens)), thread_(std::move(thread)) {}

SharedOut::~SharedOut() {
    // A moved-from SharedOut has no thread and a null stop_, so it must return before touching the
    // flag.
    if (!thread_.joinable()) return;
    stop_->store(true, std::memory_order_release);
    thread_.join();
}

SharedOut keep(Builder builder, std::unique_ptr<player::OutputFill> fill, double rate, std::promise<Started> result) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto reopens = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto body = [builder = std::move(builder), fill = std::move(fill), rate, result = std::move(result), stop,
                 reopens]() mutable {
        platform::thread::set_name("sound keeper");
        auto guarded = std::make_shared<Guarded>();
        guarded->fill = std::move(fill);
        const auto start = Clock::now();
        const auto ms_now = [start] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        };
        auto last_callback = std::make_shared<std::atomic<std::int64_t>>(0);
        const auto callback = [guarded, last_callback, start](std::span<float> buffer, std::size_t channels) {
            // Stamped before the lock is tried, so a buffer of silence still counts as a sign of
            // life.
            last_callback->store(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
                                 std::memory_order_relaxed);
            std::unique_lock lock(guarded->lock, std::try_to_lock);
            if (lock.owns_lock()) {
                (*guarded->fill)(buffer, channels);
            } else {
                std::fill(buffer.begin(), buffer.end(), 0.0f);
            }
        };

        auto failed = std::make_shared<std::atomic<bool>>(false);
        auto built = builder(rate, callback, failed);
        if (!built) {
            result.set_value(std::unexpected(built.error()));
            return;
        }
        result.set_value(built->name);
        // `start` was taken before the build: had that lasted 1.5 s with no callback yet, the
        // first check would see over 1000 ms of silence and drop a good stream.
        last_callback->store(ms_now(), std::memory_order_relaxed);
        std::unique_ptr<platform::audio::SharedStream> stream = std::move(built->stream);
        auto last_attempt = Clock::now();
        // Stereo audio for one LOST_STEP: at 48000 Hz, 2 * 480 = 960 samples.
        std::vector<float> discard(2 * korvane_base::saturating_cast<std::size_t>(std::floor(rate / 100.0)));

        while (!stop->load(std::memory_order_acquire)) {
            if (stream) {
                std::this_thread::sleep_for(WATCH_EVERY);
                if (failed->load(std::memory_order_acquire) ||
                    ms_now() - last_callback->load(std::memory_order_relaxed) > SILENT_FOR_MS) {
                    // A null stream switches the loop to its lost state, and the time taken next
                    // puts the first rebuild off by RETRY_AFTER.
                    stream.reset();
                    last_attempt = Clock::now();
                }
                continue;
            }
            {
                // The lock is released before the sleep and the rebuild, so callbacks of a new
                // stream can reach the fill even while the builder is still running.
                std::lock_guard lock(guarded->lock);
                (*guarded->fill)(discard, 2);
            }
            std::this_thread::sleep_for(LOST_STEP);
            if (Clock::now() - last_attempt >= RETRY_AFTER) {
                // Each attempt gets a fresh flag: the old one may already be true, or be raised
                // late by the dropped stream, and would condemn the new one.
                failed = std::make_shared<std::atomic<bool>>(false);
                if (auto again = builder(rate, callback, failed)) {
                    stream = std::move(again->stream);
                    last_callback->store(ms_now(), std::memory_order_relaxed);
                    reopens->fetch_add(1, std::memory_order_relaxed);
                }
                // Taken after the attempt, so a slow build is still followed by the full wait.
                last_attempt = Clock::now();
            }
        }
        stream.reset();
    };
    return SharedOut(stop, reopens, player::spawn(std::move(body)));
}

}  // namespace korvane::shared_out
