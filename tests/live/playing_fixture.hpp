#pragma once
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "platform/midi/fake_backend.hpp"
#include "support/temp_folder.hpp"

namespace korvane_live_test {

// An App whose player's clock stands still: hosted at 48 kHz with nobody rendering, so the
// sample time stays 0 and every event is stamped exactly with the delay. MIDI ports are the fake
// backend's, listed to the App through `World` as well.
struct Playing {
    static constexpr std::uint32_t RATE = 48000;

    explicit Playing(std::vector<std::string> ins = {}, std::vector<std::string> outs = {}, bool host = true)
        : dir("playing-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())),
          fake(std::make_shared<platform::midi::FakeBackend>(ins, outs)) {
        platform::midi::install(fake);
        world.in_ports = std::move(ins);
        world.out_ports = std::move(outs);
        korvane::live::LiveArgs args;
        if (host) {
            args.host = RATE;
        } else {
            args.silent = true;
            args.settings = dir.path() / "settings.json";
        }
        args.delay = 0.01;
        auto made = korvane::live::App::create(args, world.services());
        if (!made) ADD_FAILURE() << made.error();
        else app = std::move(*made);
        if (app) app->status.clear();
    }
    ~Playing() {
        app.reset();
        platform::midi::install(nullptr);
    }

    std::uint64_t delay() const { return app->player->delay(); }
    std::vector<korvane::keytake::Played> take_list() { return app->player->key_take()->finish().value_or(std::vector<korvane::keytake::Played>{}); }
    std::vector<std::vector<std::uint8_t>> sent(const std::string& port) const { return fake->sent(port); }

    korvane_test::TempFolder dir;
    std::shared_ptr<platform::midi::FakeBackend> fake;
    World world;
    std::unique_ptr<korvane::live::App> app;
};

}  // namespace korvane_live_test
