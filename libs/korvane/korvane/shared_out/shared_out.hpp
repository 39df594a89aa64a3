#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "korvane/player/output_fill.hpp"
#include "platform/audio/shared.hpp"

// The live player's shared output: the default device through the sound server, kept open by a
// keeper thread that reopens it when it is lost or falls silent, and keeps the player's clock
// running meanwhile. The player's start makes it and waits for its first answer; the player's
// drop ends it.
namespace korvane::shared_out {

// A running stream and the device's name.
struct Built {
    std::unique_ptr<platform::audio::SharedStream> stream;
    std::string name;
};

// Builds a stream on the default device at `rate`: the device must run at that rate; `data`
// fills its buffers; a stream error is written to stderr as "audio error: {}" and raises
// `failed`. Called on the keeper thread.
std::expected<Built, std::string> build(double rate, platform::audio::DataCallback data,
                                        std::shared_ptr<std::atomic<bool>> failed);

using Builder = std::function<std::expected<Built, std::string>(double rate, platform::audio::DataCallback data,
                                                                std::shared_ptr<std::atomic<bool>> failed)>;

// The keeper's one message: the device's name, or the first build's error.
using Started = std::expected<std::string, std::string>;

// What the player keeps while the shared output runs. Dropping it stops the keeper (within
// 50 ms) and joins it; the keeper closes the stream.
class SharedOut {
public:
    SharedOut(SharedOut&&) noexcept = default;
    SharedOut& operator=(SharedOut&&) noexcept = delete;
    ~SharedOut();

    // Streams built again after a loss.
    std::uint64_t reopens() const noexcept { return reopens_->load(std::memory_order_relaxed); }

private:
    friend SharedOut keep(Builder, std::unique_ptr<player::OutputFill>, double, std::promise<Started>);
    SharedOut(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<std::uint64_t>> reopens,
              std::thread thread) noexcept;

    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<std::atomic<std::uint64_t>> reopens_;
    std::thread thread_;
};

// Starts the keeper over `fill`: it builds a stream at `rate` and sets `result` once (the name,
// or the error of that first build, after which it ends). Then it watches the stream every
// 50 ms: a stream error, or no callback for more than 1 s, drops it; while lost it takes 10 ms
// of audio every 10 ms through the fill and tries to build again every 0.5 s, silently.
SharedOut keep(Builder builder, std::unique_ptr<player::OutputFill> fill, double rate, std::promise<Started> result);

}  // namespace korvane::shared_out
