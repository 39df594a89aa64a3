#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/shared.hpp"

namespace platform::audio {

// A shared-mode output for tests, with no sound server behind it. The test plugs and unplugs
// the default device, makes openings fail, and drives the running stream: each `period` is one
// call of the data callback, from the test's thread as a library's stream thread would.
class FakeShared final : public SharedApi {
public:
    std::expected<SharedDevice, std::string> default_device() override;
    std::expected<std::unique_ptr<SharedStream>, std::string> open(double rate, std::size_t channels, std::size_t frames,
                                                                  DataCallback data, ErrorCallback error) override;

    // The default device is `device` (none until then).
    void plug(SharedDevice device);
    void unplug();
    // While set, reading the configuration fails with this text.
    void fail_config(std::optional<std::string> text);
    // While set, opening a stream fails with this text.
    void fail_open(std::optional<std::string> text);

    // One callback of the running stream for `frames` frames: the samples it was given, or
    // nothing when no stream runs.
    std::optional<std::vector<float>> period(std::size_t frames);
    // The same into `buffer` (whole frames of the stream's channels), allocating nothing; false
    // when no stream runs.
    bool period_into(std::span<float> buffer);
    // Reports `text` through the running stream's error callback; false when none runs.
    bool stream_error(const std::string& text);

    bool running() const;
    std::size_t opens() const;
    // The frames per callback asked at the latest opening.
    std::size_t asked_frames() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_ = make();
    static std::shared_ptr<Shared> make();
};

}  // namespace platform::audio
