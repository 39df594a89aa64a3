#pragma once
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/hw.hpp"

namespace platform::audio {

// An exclusive-mode device for tests, with no card behind it. The test plugs the default card
// in and out, makes openings fail, and drives the open device's periods: each `tick` lets one
// wait of the render thread return; `time_out` makes the next wait fail at once; what is
// written is kept (up to 8 MiB, so writing allocates nothing).
class FakeHw final : public HwApi {
public:
    FakeHw();

    std::optional<std::string> default_device() override;
    std::string device_name(const std::string& device) override;
    std::expected<std::optional<int>, HwError> finest(const std::string& device, std::uint32_t rate) override;
    std::expected<std::unique_ptr<HwPcm>, HwError> open(const std::string& device, int code, std::uint32_t rate) override;

    // The default card "fake", named `name`, taking format `code` at each rate of `codes`, with
    // `period` frames a period.
    void plug(std::string name, std::map<std::uint32_t, int> codes, std::size_t period);
    // The card is gone: openings fail and an open device's waits fail.
    void unplug();
    // While set, opening the card fails with this error.
    void fail(std::optional<HwError> error);

    void tick(std::size_t periods = 1);
    void time_out();
    void underrun_next();

    bool running() const;
    std::size_t opens() const;
    std::size_t periods_written() const;
    std::vector<std::byte> written() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform::audio
