/*
 * Builds a renderer on a test engine and keeps the sending ends of its event and command channels
 * and the receiving end of its reports, so a test plays the part of the client. What a test sends
 * waits in a channel until the next block takes it in. Statistics, keys and disposal are shared
 * with the renderer, so they can still be read after a test moves the renderer elsewhere.
 */
#pragma once
// A renderer with its channels, statistics, keys and disposal, over test engines.
#include <memory>
#include <optional>

#include "korvane/chan/channel.hpp"
#include "korvane/player/disposal.hpp"
#include "korvane/player/renderer.hpp"
#include "support/test_engine.hpp"

namespace korvane_test {

inline TestEngine::Options constant_engine(float level = 0.01f, bool pieces = true) {
    TestEngine::Options o;
    o.source = TestEngine::Source::Constant;
    o.level = level;
    o.renders_pieces = pieces;
    return o;
}

struct RendererRig {
    static constexpr double RATE = 48000.0;

    std::shared_ptr<korvane::player::Stats> stats = std::make_shared<korvane::player::Stats>();
    std::shared_ptr<korvane::player::Keys> keys = std::make_shared<korvane::player::Keys>();
    std::shared_ptr<korvane::player::Disposal> disposal = std::make_shared<korvane::player::Disposal>();
    std::optional<korvane::player::EventSender> events;
    std::optional<korvane::player::CmdSender> commands;
    std::optional<korvane::player::ReportReceiver> reports;
    // Not owned: valid only while the starting engine lives, which ends some time after another
    // sound has replaced it.
    TestEngine* first = nullptr;
    std::unique_ptr<korvane::player::Renderer> renderer;

    explicit RendererRig(TestEngine::Options options = constant_engine(), bool pieces = true, double rate = RATE,
                         float volume_db = 0.0f) {
        stats->volume_db = volume_db;
        // Overrides the caller's rate for this engine alone; sound() passes its options on
        // unchanged.
        options.rate = rate;
        auto [etx, erx] = korvane::chan::channel<korvane::player::LiveEvent>();
        auto [ctx, crx] = korvane::chan::channel<korvane::player::Cmd>();
        auto [rtx, rrx] = korvane::player::report_channel(rate);
        events.emplace(std::move(etx));
        commands.emplace(std::move(ctx));
        reports.emplace(std::move(rrx));
        auto engine = std::make_unique<TestEngine>(options);
        // Taken before the engine is moved into the renderer below.
        first = engine.get();
        renderer = std::make_unique<korvane::player::Renderer>(
            std::move(engine), std::move(erx), std::move(crx), rate, stats, keys,
            korvane::player::Recorder(std::move(rtx), rate, stats), pieces, disposal);
    }

    // Sends a new engine as the sound; returns it (the renderer owns it).
    TestEngine* sound(TestEngine::Options options = constant_engine()) {
        auto engine = std::make_unique<TestEngine>(options);
        auto* raw = engine.get();
        commands->send({korvane::player::Cmd::Sound{std::move(engine)}});
        return raw;
    }

    // Takes in what was sent before rendering, so an event sent just before the call can still
    // land in these n frames.
    void block(std::size_t n) {
        renderer->take();
        renderer->render(n);
        renderer->done(n);
    }
};

}  // namespace korvane_test
