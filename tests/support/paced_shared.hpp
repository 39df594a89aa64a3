#pragma once
#include <expected>
#include <memory>
#include <string>

#include "platform/audio/shared.hpp"

namespace korvane_test {

// A shared-mode output that behaves like a sound server's default device with nothing behind
// it: "test output", 48000 Hz, two channels. An opened stream runs its own thread, which asks for
// each period when it is due by the monotonic clock (the period the opener asked for, at the rate
// it asked for) and throws the samples away. Installed in place of the real output, it lets a
// child process play live on machines without a sound card, at the pace a real device keeps.
// Dropping a stream stops and joins its thread; no callback runs afterwards.
class PacedShared final : public platform::audio::SharedApi {
public:
    std::expected<platform::audio::SharedDevice, std::string> default_device() override;
    std::expected<std::unique_ptr<platform::audio::SharedStream>, std::string> open(
        double rate, std::size_t channels, std::size_t frames, platform::audio::DataCallback data,
        platform::audio::ErrorCallback error) override;
};

}  // namespace korvane_test
