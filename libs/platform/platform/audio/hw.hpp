#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

// Exclusive-mode sound output: the sound card's own device (ALSA's "hw:" device of the default
// card), with nothing mixing in between, or a stand-in installed by tests. Opening and asking run
// on the exclusive output's thread or the rate probe's; `wait` and `write` on the exclusive
// render thread, where they neither allocate nor take a lock.
namespace platform::audio {

// The device formats, in the order they are tried (2 channels each, interleaved):
// 0 32-bit float, 1 32-bit integer, 2 32-bit integer of which the card uses the top 24 bits,
// 3 packed 3-byte integer, 4 16-bit integer.
inline constexpr int HW_FORMATS = 5;
inline constexpr std::size_t hw_bytes_per_sample(int code) noexcept { return code == 3 ? 3 : code == 4 ? 2 : 4; }

// A failure of the device: the system's error number (positive) and the library's text for it.
struct HwError {
    int code = 0;
    std::string text;
};

// An open device; dropping it stops and closes it.
class HwPcm {
public:
    virtual ~HwPcm() = default;
    // Frames the device takes at a time (one period).
    virtual std::size_t period_frames() const noexcept = 0;
    // Waits up to `ms` until a period can be written; false on a time-out or an error.
    virtual bool wait(int ms) noexcept = 0;
    enum class Write : std::uint8_t { Ok, Underrun, Lost };
    // Writes one period (`period_frames` frames in the device format). An underrun is recovered
    // before this returns; Lost means the device failed.
    virtual Write write(std::span<const std::byte> period) noexcept = 0;
    // Starts playing what was written; false when the device failed.
    virtual bool start() noexcept = 0;
};

class HwApi {
public:
    virtual ~HwApi() = default;
    // The default card's device, or none without a card.
    virtual std::optional<std::string> default_device() = 0;
    // The card's name; the device string itself for a device that is not a card.
    virtual std::string device_name(const std::string& device) = 0;
    // The first format code the device takes at `rate` in stereo, or none; or why the device
    // could not be asked.
    virtual std::expected<std::optional<int>, HwError> finest(const std::string& device, std::uint32_t rate) = 0;
    // Opens the device in format `code` at `rate`, with the period nearest 3 ms it accepts and a
    // buffer of two periods.
    virtual std::expected<std::unique_ptr<HwPcm>, HwError> open(const std::string& device, int code, std::uint32_t rate) = 0;
};

// The process's exclusive output: ALSA unless a test installed another.
std::shared_ptr<HwApi> hw_api();
void install_hw(std::shared_ptr<HwApi> replacement);

}  // namespace platform::audio
