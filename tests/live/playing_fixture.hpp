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
        services = world.services();
        // Keeps the first engine, the one the player renders in slot A.
        services.build = [seen = engine_seen](const korvane::EngineSpec&, const korvane_core::params::Params&,
                                               double rate) -> korvane::live::Built {
            korvane_test::TestEngine::Options options;
            options.rate = rate;
            auto engine = std::make_unique<korvane_test::TestEngine>(options);
            if (*seen == nullptr) *seen = engine.get();
            return engine;
        };
        korvane::live::LiveArgs args;
        if (host) {
            args.host = RATE;
        } else {
            args.silent = true;
            args.settings = dir.path() / "settings.json";
        }
        args.delay = 0.01;
        auto made = korvane::live::App::create(args, services);
        if (!made) ADD_FAILURE() << made.error();
        else app = std::move(*made);
        if (app) app->status.clear();
        if (app && host) host_render = app->player->take_host_render();
    }
    ~Playing() {
        host_render.reset();
        app.reset();
        platform::midi::install(nullptr);
    }

    std::uint64_t delay() const { return app->player->delay(); }
    std::vector<korvane::keytake::Played> take_list() { return app->player->key_take()->finish().value_or(std::vector<korvane::keytake::Played>{}); }
    std::vector<std::vector<std::uint8_t>> sent(const std::string& port) const { return fake->sent(port); }

    // What the engine was given, after the host has rendered `frames` more frames.
    std::vector<korvane_test::TestEngine::Applied> heard(std::size_t frames = 4096) {
        std::vector<float> left(frames), right(frames);
        host_render->render(left, right, frames);
        return (*engine_seen)->applied();
    }
    // The note and pedal events the engine was given (a panic's releases are not among them
    // while nothing sounds), as (frame, kind).
    std::vector<std::pair<std::uint64_t, korvane_core::midi::EventKind>> heard_kinds(std::size_t frames = 4096) {
        std::vector<std::pair<std::uint64_t, korvane_core::midi::EventKind>> out;
        for (const auto& a : heard(frames)) out.emplace_back(a.absolute_frame, a.kind);
        return out;
    }

    korvane_test::TempFolder dir;
    std::shared_ptr<platform::midi::FakeBackend> fake;
    World world;
    korvane::live::Services services;
    std::shared_ptr<korvane_test::TestEngine*> engine_seen = std::make_shared<korvane_test::TestEngine*>(nullptr);
    std::unique_ptr<korvane::live::App> app;
    std::unique_ptr<korvane::player::HostRender> host_render;
};

}  // namespace korvane_live_test
