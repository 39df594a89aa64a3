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
#include "platform/audio/hw.hpp"

// The live player's exclusive output: the sound card's own device, with the shortest delay. A
// render thread converts the player's float stereo into the finest format the card takes, one
// device period at a time; a device lost after a good start keeps the player's clock running
// and is reopened every half second, silently. The player's start makes it and waits for its
// first answer; the player's drop ends it.
namespace korvane::exclusive_out {

// One open device.
struct Stream {
    std::unique_ptr<platform::audio::HwPcm> pcm;
    std::uint32_t buffer_frames = 0;  // frames per fill: one device period
    int code = 0;                     // the device format
    std::string name;
};

// The default card's device, or "no audio output device".
std::expected<std::string, std::string> default_device();
// The card's name ("null" and other non-card devices are named by their device string).
std::string device_name(const std::string& device);
// The first format the device takes in stereo at `rate`, or why it could not be asked.
std::expected<std::optional<int>, platform::audio::HwError> finest(const std::string& device, std::uint32_t rate);

// Opens `device` (or the default card's) at `rate` in its finest format; the error is a
// sentence naming the device.
std::expected<Stream, std::string> open_device(const std::string& device, std::uint32_t rate);
std::expected<Stream, std::string> open(std::uint32_t rate);
// "{name} (exclusive: {ms} ms at a time, {format})".
std::string describe(const Stream& stream, std::uint32_t rate);

// The rate to run the exclusive output at: the first of 48000, 44100 and 96000 Hz that the
// default card takes in some stereo format. Asks on a thread of its own.
std::expected<double, std::string> rate();

// Called on the render thread when a device period came late or the device ran dry.
using LateWake = std::function<void()>;

// The first answer of the render thread: the description, or why the device would not open.
using Started = std::expected<std::string, std::string>;

// What the player keeps while the exclusive output runs. Dropping it stops the render thread
// (within about 500 ms while playing, 10 ms while the device is lost) and joins it.
class Exclusive {
public:
    Exclusive(Exclusive&&) noexcept = default;
    Exclusive& operator=(Exclusive&&) = delete;
    ~Exclusive();

    // Devices opened again after a loss.
    std::uint64_t reopens() const noexcept { return reopens_->load(std::memory_order_relaxed); }

private:
    friend Exclusive start(std::string, std::uint32_t, std::unique_ptr<player::OutputFill>, LateWake, std::promise<Started>);
    Exclusive(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<std::uint64_t>> reopens,
              std::thread thread) noexcept;

    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<std::atomic<std::uint64_t>> reopens_;
    std::thread thread_;
};

// Starts the render thread on `device` (empty: the default card's) at `rate` over `fill`; it
// sets `result` once.
Exclusive start(std::string device, std::uint32_t rate, std::unique_ptr<player::OutputFill> fill, LateWake late,
                std::promise<Started> result);

}  // namespace korvane::exclusive_out
