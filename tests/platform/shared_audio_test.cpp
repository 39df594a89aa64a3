// The shared-mode output library on a machine without a sound card says so in our words.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/audio/shared.hpp"

namespace {

bool has_sound_card() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/snd", ec)) {
        if (e.path().filename().string().rfind("pcmC", 0) == 0) return true;
    }
    return false;
}

TEST(SharedAudio, NoDeviceWithoutASoundCard) {
    if (has_sound_card()) GTEST_SKIP() << "this machine has a sound card";
    const auto device = platform::audio::shared_api()->default_device();
    if (device) GTEST_SKIP() << "a sound server offers '" << device->name << "' without a card";
    EXPECT_EQ(device.error(), "no audio output device");
}

}  // namespace
