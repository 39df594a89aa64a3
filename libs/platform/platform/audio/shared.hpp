#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

// Shared-mode sound output: the default output device through the system's sound server, by way
// of RtAudio, or a stand-in installed by tests. Opening runs on the live player's keeper thread;
// the data callback on the library's stream thread.
namespace platform::audio {

// Fills the device's buffer: interleaved 32-bit floats, `channels` per frame. Must not wait.
using DataCallback = std::function<void(std::span<float> buffer, std::size_t channels)>;
// Told each error of a running stream (the library's description).
using ErrorCallback = std::function<void(const std::string& text)>;

struct SharedDevice {
    std::string name;  // empty when the library cannot read it
    double rate = 0.0; // the device's own (preferred) rate
    std::size_t channels = 0;
};

// A running stream; dropping it stops and closes it (no callback runs afterwards).
class SharedStream {
public:
    virtual ~SharedStream() = default;
};

class SharedApi {
public:
    virtual ~SharedApi() = default;
    // The default output device: "no audio output device" when there is none, else the
    // library's text for a configuration that cannot be read.
    virtual std::expected<SharedDevice, std::string> default_device() = 0;
    // Opens and starts a float stream on the default device with `channels` channels at `rate`,
    // asking for `frames` frames per callback. The error is the library's text, or "the device
    // associated with the stream is no longer available" when the device has gone.
    virtual std::expected<std::unique_ptr<SharedStream>, std::string> open(double rate, std::size_t channels,
                                                                          std::size_t frames, DataCallback data,
                                                                          ErrorCallback error) = 0;
};

// The process's shared-mode output: RtAudio unless a test installed another.
std::shared_ptr<SharedApi> shared_api();
void install_shared(std::shared_ptr<SharedApi> replacement);

}  // namespace platform::audio
