// The sound text a plug-in host keeps: its exact form (key order, number forms, layers, the
// plug-in's own keys), loading it back with its limits, and the hosted application's build.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "app_fixture.hpp"
#include "korvane/live/hosted/hosted.hpp"
#include "korvane/presets/layer_json.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::live::hosted::Built;
using korvane::live::hosted::Hosted;
using korvane_core::stream::layers::LayerSettings;
using korvane_live_test::World;
using nlohmann::json;

// Linux keeps one entry under /proc/self/task for each live thread, so counting entries counts
// threads, the calling one included.
std::size_t threads_now() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

class SoundText : public ::testing::Test {
protected:
    // Applications built here share the fixture's folder and world. Passing nullopt for the kept
    // text starts from the default sound, and a failure comes back as a sentence in the error. The
    // lambda hands over the player's host side; the empty-cell test calls Hosted::create itself to
    // replace just that step.
    std::expected<Built, std::string> build(std::uint32_t rate, std::optional<std::string_view> kept) {
        return Hosted::create(rate, kept, dir.path(), world.services(),
                              [](korvane::player::Player& p) { return p.take_host_render(); });
    }
    // A fatal failure here makes GoogleTest skip the test body, which is why app() and text() can
    // dereference the optional without checking it.
    void SetUp() override {
        auto made = build(48000, std::nullopt);
        ASSERT_TRUE(made) << made.error();
        built.emplace(std::move(*made));
    }
    korvane::live::App& app() { return built->first.app(); }
    std::string text() { return built->first.piano(); }

    // The running test's name goes into the folder name, so that different tests of this fixture
    // don't ask for the same folder.
    korvane_test::TempFolder dir{"sound-text-" +
                                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    World world;
    // Declared last so that it is destroyed first, while the world and the folder it was built
    // with still exist.
    std::optional<Built> built;
};

TEST_F(SoundText, DefaultApplicationKeysInByteOrderCompact) {
    const std::string t = text();
    // Compared as raw text, because parsing would hide the key order and the difference between
    // 18.0 and 18.
    const std::string head =
        R"({"base":"default","dynamics":18.0,"layers":[{"base":"default","channels":"all","delay":0.0,"level":0.0,)"
        R"("octave":0,"params":{)";
    EXPECT_EQ(t.substr(0, head.size()), head) << t.substr(0, 200);
    EXPECT_TRUE(t.ends_with(R"(},"slot":"A"}],"sliders":2,"volume":0.0})")) << t.substr(t.size() - 200);
    EXPECT_EQ(t.find(' '), std::string::npos);
    EXPECT_EQ(json::parse(t)["layers"][0]["params"].size(), korvane_core::params::COUNT);
}

TEST_F(SoundText, RoomOnlyWithTwoSlotsAndLayersInSlotOrder) {
    // Index 0 is slot A, so these flags switch on A and C, and room_slot 2 names C.
    app().slot_on = {true, false, true, false};
    app().room_slot = 2;
    json doc = json::parse(text());
    EXPECT_EQ(doc["room"], "C");
    ASSERT_EQ(doc["layers"].size(), 2u);
    EXPECT_EQ(doc["layers"][0]["slot"], "A");
    EXPECT_EQ(doc["layers"][1]["slot"], "C");

    // Only D is on now. room_slot still holds 2, but with a single layer no room is written.
    app().slot_on = {false, false, false, true};
    doc = json::parse(text());
    EXPECT_FALSE(doc.contains("room"));
    EXPECT_EQ(doc["layers"].size(), 1u);

    // A curve other than the default, and the view of every slider group, are written as
    // "touch" and left out as "sliders".
    app().touch.shape = korvane::touch::Shape::Heavy;
    app().sliders = 3;
    doc = json::parse(text());
    // The decimals are fixed: three for the first number and four for the last eight, which here
    // rise in steps of 1/8 up to 1.
    EXPECT_EQ(doc["touch"], "heavy 0.500 1 127 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000");
    EXPECT_FALSE(doc.contains("sliders"));
}

TEST(LayerJson, MixValuesAndKnobsAsWritten) {
    const struct {
        // The initialisers below give level, delay, channel mask and octave, in that order. Bit 0
        // of the mask is channel 1, so 0x0005 (bits 0 and 2) becomes [1,3] and 0x8001 (bits 0 and
        // 15) becomes [1,16]; a full mask becomes "all" and an empty one an empty list. The float
        // 0.1 is widened to a double, which is where its long digits come from, and infinity,
        // which JSON can't express, becomes null.
        LayerSettings mix;
        std::size_t slot;
        std::string_view expected;  // the object without its "params"
    } cases[] = {
        {{-6.0f, 0.0f, 0x0005, -1}, 1, R"({"base":"default","channels":[1,3],"delay":0.0,"level":-6.0,"octave":-1,"slot":"B"})"},
        {{0.0f, 0.1f, 0xFFFF, 2}, 3, R"({"base":"default","channels":"all","delay":0.10000000149011612,"level":0.0,"octave":2,"slot":"D"})"},
        {{std::numeric_limits<float>::infinity(), 250.0f, 0, 0}, 0,
         R"({"base":"default","channels":[],"delay":250.0,"level":null,"octave":0,"slot":"A"})"},
        {{1.5f, 0.0f, 0x8001, 0}, 2, R"({"base":"default","channels":[1,16],"delay":0.0,"level":1.5,"octave":0,"slot":"C"})"},
    };
    for (const auto& c : cases) {
        json layer = korvane::layer_json(c.slot, c.mix, korvane_core::params::Params{});
        layer.erase("params");
        EXPECT_EQ(layer.dump(), c.expected);
    }

    korvane_core::params::Params sound;
    // NaN has no JSON form either and is written as null. The list shortened to 10 values must
    // give 10 params, so the writer follows the list's length and not the full parameter count.
    sound.values[0] = std::numeric_limits<double>::quiet_NaN();
    sound.values.resize(10);
    const json layer = korvane::layer_json(0, {}, sound);
    EXPECT_EQ(layer["params"].size(), 10u);
    EXPECT_NE(layer.dump().find(R"(":null)"), std::string::npos);
}

TEST_F(SoundText, LoadingLimitsWhatItReads) {
    // Volume is held to -18..18. Dynamics is capped at 60, a negative value becomes 0, and 3 is
    // raised to 6. A value of the wrong type falls back to the default instead of failing the
    // load. Sliders that are out of range, not an integer or absent read as 3, which fits the
    // writer leaving the key out for 3.
    const struct {
        std::string_view extra;
        float volume;
        double dynamics;
        std::uint8_t sliders;
    } cases[] = {
        {R"("volume":40,"dynamics":3,"sliders":7)", 18.0f, 6.0, 3},
        {R"("volume":-2.5,"dynamics":-2,"sliders":1)", -2.5f, 0.0, 1},
        {R"("volume":-400,"dynamics":99,"sliders":2)", -18.0f, 60.0, 2},
        {R"("volume":"loud","dynamics":null,"sliders":2.0)", 0.0f, 18.0, 3},
        {R"("base":"default")", 0.0f, 18.0, 3},
    };
    // The cases run on one application in turn. The "loud" case follows one that left -18 and 60
    // behind, so getting 0 and 18 shows that a load resets unreadable values and doesn't keep the
    // earlier ones.
    for (const auto& c : cases) {
        const std::string t = std::string(R"({"layers":[{"slot":"B","params":{}}],)") + std::string(c.extra) + "}";
        ASSERT_TRUE(app().load_piano_text(t)) << t;
        EXPECT_EQ(app().volume_db, c.volume) << t;
        EXPECT_EQ(app().player->stats()->volume_db.load(), c.volume) << t;
        EXPECT_EQ(app().dynamics, c.dynamics) << t;
        EXPECT_EQ(app().engine_spec.dynamics, c.dynamics) << t;
        EXPECT_EQ(app().sliders, c.sliders) << t;
        EXPECT_EQ(app().slot_on, (std::array<bool, 4>{false, true, false, false}));
        EXPECT_EQ(app().status, "");
        EXPECT_FALSE(app().layout.has_value());
        EXPECT_TRUE(app().slot_builds.empty());
    }
}

TEST_F(SoundText, TouchIsReadOrTheDefaultAndTheTextRoundTrips) {
    const std::string heavy = "heavy 0.700 10 120 0.0500 0.1500 0.3000 0.4500 0.6000 0.7500 0.9000 1.0000 all";
    ASSERT_TRUE(app().load_piano_text(R"({"layers":[{"slot":"A"},{"slot":"C","level":-6}],"room":"C","touch":")" +
                                      heavy + R"(","volume":1.5})"));
    EXPECT_EQ(app().touch.text(), heavy);
    const std::string first = text();
    EXPECT_NE(first.find(R"("touch":")" + heavy + "\""), std::string::npos);
    // The application's own text reads back to itself.
    ASSERT_TRUE(app().load_piano_text(first));
    EXPECT_EQ(text(), first);

    // A touch text that is not accepted gives the default touch while the load itself succeeds.
    // This text has no "layers" key at all and still loads; an empty "layers" list is refused in
    // the next test.
    ASSERT_TRUE(app().load_piano_text(R"({"touch":"heavy 0.7 0 127 0 0 0 0 0 0 0 1"})"));
    EXPECT_EQ(app().touch, korvane::touch::Touch{});
}

TEST_F(SoundText, RefusedTextsChangeNothing) {
    const std::string before = text();
    for (std::string_view bad : {"", "not json", R"({"layers":[]})"}) {
        auto loaded = app().load_piano_text(bad);
        ASSERT_FALSE(loaded) << bad;
        EXPECT_NE(loaded.error().find("sound kept by the host"), std::string::npos) << loaded.error();
        // Checked after each bad text, so a load that changed something before refusing would show
        // up here.
        EXPECT_EQ(text(), before);
    }
}

TEST_F(SoundText, AFailedBuildDuringALoadLeavesItsSentence) {
    // Set after SetUp has built the application, so only the build started by the load fails. The
    // load still returns success, and the failure is told through the status line alone.
    world.builds->fail = "no engine";
    ASSERT_TRUE(app().load_piano_text(R"({"layers":[{"slot":"A"}]})"));
    EXPECT_EQ(app().status, "The sound could not be updated: no engine.");
}

TEST_F(SoundText, HostModeAtTheHostsRate) {
    for (std::uint32_t rate : {44100u, 48000u}) {
        auto made = build(rate, std::nullopt);
        ASSERT_TRUE(made) << made.error();
        const auto& a = made->first.app();
        EXPECT_EQ(a.output_mode, 3u);
        EXPECT_EQ(a.host_rate, rate);
        EXPECT_EQ(a.player->rate(), rate);
        // The delay is 10 ms in frames: 44100 / 100 = 441 and 48000 / 100 = 480.
        EXPECT_EQ(made->second->delay(), rate == 44100 ? 441u : 480u);
        EXPECT_EQ(a.sliders, 2);
        EXPECT_EQ(a.osc_port, 0);
    }
    auto kept = build(48000, R"({"layers":[{"slot":"A"}],"sliders":1})");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->first.app().sliders, 1);
}

TEST_F(SoundText, ARefusedKeptSoundOrAnEmptyHostCellLeavesNothingRunning) {
    // The fixture's own application must be gone before the count is taken, or its threads would
    // be part of the baseline.
    built.reset();
    const std::size_t before = threads_now();
    auto refused = build(48000, R"({"layers":[]})");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("sound kept by the host: ")) << refused.error();
    // Read straight after the refusal with no waiting, so the threads of a failed build must have
    // ended by the time create returns.
    EXPECT_EQ(threads_now(), before);

    // This time the sound is fine and the host side is null, so the build fails at a different
    // step; it must clean up just the same.
    auto empty = Hosted::create(48000, std::nullopt, dir.path(), world.services(),
                                [](korvane::player::Player&) { return std::unique_ptr<korvane::player::HostRender>(); });
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "the player has no host side");
    EXPECT_EQ(threads_now(), before);
}

}  // namespace
