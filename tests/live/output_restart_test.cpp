#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "app_fixture.hpp"
#include "korvane/live/settings.hpp"
#include "korvane/osc/wire.hpp"
#include "korvane/product/product.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/audio/decode.hpp"
#include "korvane_core/midi/parse.hpp"
#include "platform/audio/fake_hw.hpp"
#include "platform/udp.hpp"
#include "support/eventually.hpp"
#include "support/midi_writer.hpp"
#include "support/paced_shared.hpp"
#include "support/temp_folder.hpp"
#include "support/unshared_socket.hpp"

namespace {

using korvane::live::App;
using korvane_live_test::World;

// The sound devices of a machine with no sound card: an exclusive card the test plugs and makes
// refuse, and a shared output that takes its periods in time.
struct Devices : ::testing::Test {
    void SetUp() override {
        platform::audio::install_hw(card);
        platform::audio::install_shared(std::make_shared<korvane_test::PacedShared>());
    }
    void TearDown() override {
        platform::audio::install_hw(nullptr);
        platform::audio::install_shared(nullptr);
    }
    std::unique_ptr<App> make(korvane::live::LiveArgs args) {
        args.settings = dir.path() / "settings.json";
        args.home = dir.path();
        auto made = App::create(args, world.services());
        if (!made) throw std::runtime_error(made.error());
        return std::move(*made);
    }
    std::optional<std::string> kept(std::string_view key) { return korvane::live::setting(dir.path() / "settings.json", key); }
    // A MIDI file of one note held for 60 s (at 120 beats a minute), in the test's folder.
    std::filesystem::path minute_file() {
        korvane_test::MidiTrack track;
        track.note_on(0, 0, 60, 90).note_off(480 * 120, 0, 60).end();
        const auto bytes = korvane_test::midi_file(0, 480, {track});
        const auto path = dir.path() / "minute.mid";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::shared_ptr<platform::audio::FakeHw> card = std::make_shared<platform::audio::FakeHw>();
    korvane_test::TempFolder dir{"restart-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    World world;
};

const std::string PRODUCT(korvane::product::current().name);

TEST_F(Devices, DelaysAreQuantisedFlooredAndCappedWithTheirRemarks) {
    korvane::live::LiveArgs args;
    args.silent = true;
    auto app = make(args);
    ASSERT_DOUBLE_EQ(app->delay, 0.02);
    app->status = "as it was";
    app->set_delay(0.0173);  // 15 ms, raised to the shared and silent floor: no change
    app->set_output(2);      // the mode in use
    EXPECT_EQ(app->status, "as it was");
    EXPECT_FALSE(kept("delay"));

    const int builds = world.builds->count.load();
    app->slot_on[1] = true;
    struct Step {
        double asked;
        std::string_view status;
        std::string_view setting;
    };
    const Step steps[] = {
        {0.0249, "Delay 25 ms. That's short: a full chord can still drop out under 30 ms, so watch the dropouts.", "0.025"},
        {0.041, "Delay 40 ms. That's short, so it's played in pieces of 3 ms; the sound is the same.", "0.040"},
        {3.0, "Delay 2000 ms.", "2.000"},
    };
    for (const auto& s : steps) {
        app->set_delay(s.asked);
        EXPECT_EQ(app->status, s.status);
        EXPECT_EQ(kept("delay"), s.setting);
        EXPECT_EQ(app->output_mode, 2u);
    }
    EXPECT_NEAR(app->delay, 2.0, 1e-4);
    // Each restart builds the slots that are on again, on the new player.
    EXPECT_TRUE(korvane_test::eventually([&] { return world.builds->count.load() == builds + 3 * 2; }));
}

TEST_F(Devices, AnExclusiveCardThatRefusesLeavesTheModeInUse) {
    korvane::live::LiveArgs args;
    args.silent = true;
    auto app = make(args);
    app->set_output(1);  // no card at all
    EXPECT_TRUE(app->status.starts_with("The output is still silent: ")) << app->status;
    EXPECT_EQ(app->output_mode, 2u);
    EXPECT_FALSE(kept("output"));
}

TEST_F(Devices, ExclusiveFloorsFallbacksAndTheWayBack) {
    card->plug("Card", {{48000, 0}}, 144);
    korvane::live::LiveArgs args;
    args.exclusive = true;
    auto app = make(args);
    ASSERT_EQ(app->output_mode, 1u);

    app->set_delay(0.0173);
    EXPECT_EQ(app->status, "Delay 15 ms. That's short: a full chord can still drop out under 20 ms, so watch the dropouts.");
    EXPECT_EQ(kept("delay"), "0.015");
    EXPECT_EQ(app->output_mode, 1u);

    // The card refuses the new delay: the shared output takes over.
    card->fail(platform::audio::HwError{EBUSY, "in use"});
    app->set_delay(0.05);
    EXPECT_EQ(app->output_mode, 0u);
    EXPECT_TRUE(app->status.starts_with(fmt::format("Delay 50 ms. {} now plays through the system's mixer: ", PRODUCT)))
        << app->status;
    EXPECT_EQ(kept("delay"), "0.015");

    // Asking for exclusive again while it refuses: still shared.
    app->set_output(1);
    EXPECT_TRUE(app->status.starts_with("The output is still shared: ")) << app->status;
    EXPECT_EQ(app->output_mode, 0u);

    card->fail(std::nullopt);
    app->set_output(1);
    EXPECT_EQ(app->output_mode, 1u);
    EXPECT_EQ(app->status,
              fmt::format("Output: {}, for {} alone. No other program sounds on it meanwhile.", app->player->name(), PRODUCT));
    EXPECT_EQ(kept("output"), "exclusive");
    EXPECT_NEAR(app->delay, 0.05, 1e-4);  // a longer delay than the floor stays

    app->set_output(0);
    EXPECT_EQ(app->status, fmt::format("Output: {}, shared with other programs.", app->player->name()));
    EXPECT_EQ(kept("output"), "shared");
}

TEST_F(Devices, ARecordingIsSavedBeforeTheNewPlayerPlaysWithItsHeldKeysClosed) {
    using korvane_core::midi::EventKind;
    korvane::live::LiveArgs args;
    args.silent = true;
    world.builds->pieces = true;  // the tick installs the new player's engines
    auto app = make(args);
    app->record();
    ASSERT_TRUE(korvane_test::eventually([&] { return app->player->stats()->recording.load() == 1; }));
    // The pedal goes down and a key is held while the delay changes.
    const auto& clock = app->player->clock();
    const auto at = clock->now() + app->player->delay();
    app->player->events().send({at, 0, EventKind::Sustain(127)});
    app->player->events().send({at, 0, EventKind::NoteOn(60, 100)});
    ASSERT_TRUE(korvane_test::eventually([&] { return app->player->stats()->recording.load() == 2; }));
    app->set_delay(0.1);
    EXPECT_FALSE(app->recording);
    // Where the take went holds the line a while before the delay's own sentence shows.
    app->tick();
    EXPECT_TRUE(app->status.starts_with("Recorded ")) << app->status;
    EXPECT_EQ(world.errors, std::vector<std::string>{app->status + "\n"});
    app->status_drawn(app->status);
    world.clock += korvane::live::NOTICE_HOLD;
    app->tick();
    EXPECT_EQ(app->status, "Delay 100 ms.");
    EXPECT_TRUE(app->jobs.empty());
    std::vector<std::filesystem::path> flacs, twins;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "recordings")) {
        if (e.path().extension() == ".flac") flacs.push_back(e.path());
        if (e.path().extension() == ".mid") twins.push_back(e.path());
    }
    ASSERT_EQ(flacs.size(), 1u);
    ASSERT_EQ(twins.size(), 1u);

    // Read back, the twin leaves nothing sounding: every note on has its note off, the pedal comes
    // up, and nothing happens after the sound's end.
    const auto bytes = korvane_base::read_file(twins[0]);
    ASSERT_TRUE(bytes.has_value());
    const auto twin =
        korvane_core::midi::parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    ASSERT_TRUE(twin.has_value()) << twin.error();
    const auto sound = korvane_core::audio::decode(flacs[0]);
    ASSERT_TRUE(sound.has_value()) << sound.error();
    const double seconds = static_cast<double>(sound->samples.size() / 2) / sound->rate;
    int sounding = 0, ons = 0;
    std::optional<std::uint8_t> sustain;
    for (const auto& e : twin->events) {
        EXPECT_LE(e.time, seconds + 1e-3);
        if (e.kind.tag() == EventKind::Tag::NoteOn) ++sounding, ++ons;
        if (e.kind.tag() == EventKind::Tag::NoteOff) --sounding;
        if (e.kind.tag() == EventKind::Tag::Sustain) sustain = e.kind.value();
    }
    EXPECT_EQ(ons, 1);
    EXPECT_EQ(sounding, 0);
    EXPECT_EQ(sustain, 0);
}

TEST_F(Devices, ADelayChangeKeepsTheOpenFileItsPlaceAndItsStartPoint) {
    const auto path = minute_file();
    korvane::live::LiveArgs args;
    args.silent = true;
    auto app = make(args);
    app->load_file(path, false);
    app->set_origin(true, 12.5);
    app->play_or_stop_file();
    ASSERT_EQ(app->status, "Playing minute.mid.");
    ASSERT_TRUE(korvane_test::eventually([&] { return app->file_play->transport.position() > 12.6; }));

    const double before = app->file_play->transport.position();
    app->set_delay(0.1);
    EXPECT_EQ(app->status, "Delay 100 ms.");
    ASSERT_TRUE(app->file_play) << "the file was closed";
    const auto& transport = app->file_play->transport;
    EXPECT_EQ(app->file_play->path, path);
    EXPECT_EQ(app->file_play->start_point, 12.5);
    EXPECT_TRUE(transport.stopped());
    EXPECT_EQ(transport.clock(), app->player->clock()) << "still on the old player";
    EXPECT_GE(transport.position(), before);
    EXPECT_LT(transport.position(), before + 1.0);
    EXPECT_DOUBLE_EQ(transport.length(), 60.0);

    // Ready to play again, from its start point.
    app->play_or_stop_file();
    EXPECT_EQ(app->status, "Playing minute.mid.");
    ASSERT_TRUE(app->file_play);
    EXPECT_FALSE(app->file_play->transport.stopped());
    EXPECT_NEAR(app->file_play->transport.position(), 12.5, 0.5);
}

// Starting the new player can take seconds on a busy machine, and the old one plays on
// meanwhile: the file is left where the change found it, not where the old player carried it.
TEST_F(Devices, ASlowRestartLeavesTheFileWhereTheChangeFoundIt) {
    struct SlowShared final : platform::audio::SharedApi {
        korvane_test::PacedShared paced;
        std::expected<platform::audio::SharedDevice, std::string> default_device() override {
            return paced.default_device();
        }
        std::expected<std::unique_ptr<platform::audio::SharedStream>, std::string> open(
            double rate, std::size_t channels, std::size_t frames, platform::audio::DataCallback data,
            platform::audio::ErrorCallback error) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            return paced.open(rate, channels, frames, std::move(data), std::move(error));
        }
    };
    const auto path = minute_file();
    auto app = make(korvane::live::LiveArgs{});
    ASSERT_EQ(app->output_mode, 0u);
    app->load_file(path, true);
    ASSERT_TRUE(korvane_test::eventually([&] { return app->file_play->transport.position() > 0.5; }));

    platform::audio::install_shared(std::make_shared<SlowShared>());
    const double before = app->file_play->transport.position();
    app->set_delay(0.1);
    ASSERT_EQ(app->status, "Delay 100 ms.");
    ASSERT_TRUE(app->file_play);
    EXPECT_TRUE(app->file_play->transport.stopped());
    EXPECT_NEAR(app->file_play->transport.position(), before, 0.3);
}

// What the composing program asked just before a restart (a new delay, another output) waits in
// the OSC server through it and is answered afterwards: the preset list, and the part render,
// which is written.
TEST_F(Devices, RequestsWaitingThroughARestartAreAnswered) {
    using korvane::osc::Arg;
    using korvane::osc::Int;
    using korvane::osc::Str;
    card->plug("Card", {{48000, 0}}, 144);
    world.builds->pieces = true;  // the tick installs the new player's engines
    korvane::live::LiveArgs args;
    args.silent = true;
    auto app = make(args);
    // A port the system has just found free.
    app->osc_port = platform::udp::Socket::bind(platform::udp::Address::loopback_v4(0))->port();
    app->listen_osc();
    ASSERT_TRUE(app->osc_in) << app->status;
    const std::uint16_t port = app->osc_in->port();
    auto peer = *korvane_test::unshared_socket();
    const auto server = platform::udp::Address::loopback_v4(port);

    korvane_test::MidiTrack track;
    track.note_on(0, 0, 69, 100).note_off(50, 0, 69).end();
    const auto bytes = korvane_test::midi_file(0, 100, {track});
    const auto part = dir.path() / "part.mid";
    std::ofstream(part, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));

    struct Change {
        std::string_view name;
        std::function<void(App&)> make;
        std::uint32_t mode;
    };
    const Change changes[] = {
        {"delay", [](App& a) { a.set_delay(0.05); }, 2},
        {"shared", [](App& a) { a.set_output(0); }, 0},
        {"exclusive", [](App& a) { a.set_output(1); }, 1},
    };
    std::int32_t id = 0;
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        const auto out = dir.path() / fmt::format("{}.wav", change.name);
        const auto handled = app->osc_in->handled();
        (void)peer.send_to(korvane::osc::encode("/qx/presets", {}), server);
        const std::vector<Arg> render{Str{part.string()}, Str{out.string()}, Int{++id}};
        (void)peer.send_to(korvane::osc::encode("/qx/render", render), server);
        ASSERT_TRUE(korvane_test::eventually([&] { return app->osc_in->handled() == handled + 2; }));

        change.make(*app);
        ASSERT_EQ(app->output_mode, change.mode) << app->status;
        ASSERT_TRUE(app->osc_in);
        EXPECT_EQ(app->osc_in->port(), port);

        // The answers are read as they come, a marker sent to ourselves closing each reading, until
        // both are in; the render thread lets go of its busy flag just before it answers, so the
        // flag alone does not say the answer has been sent. A last marker shows that no answer
        // came twice. The window ticks meanwhile as its timer would: the server hands a request
        // on only once its sender has been looked up, which on a busy machine can come after any
        // one tick.
        std::vector<std::string> got;
        std::vector<std::uint8_t> buffer(65536);
        const auto read_to_marker = [&] {
            (void)peer.send_to(korvane::osc::encode("/marker", {}), platform::udp::Address::loopback_v4(peer.port()));
            for (;;) {
                const auto received = peer.receive(buffer);
                if (!received) return false;
                std::vector<korvane::osc::Message> messages;
                korvane::osc::decode(std::span(buffer).first(received->size), messages);
                if (messages.size() != 1u) return false;
                const auto& m = messages.front();
                if (m.address == "/marker") return true;
                got.push_back(m.address == "/qx/rendered" ? fmt::format("/qx/rendered {}", std::get<Str>(m.args.at(1)).value)
                                                          : m.address);
            }
        };
        ASSERT_TRUE(korvane_test::eventually(
            [&] {
                app->tick();
                return !read_to_marker() || got.size() >= 2;
            },
            std::chrono::seconds(120)));
        ASSERT_TRUE(read_to_marker());
        std::sort(got.begin(), got.end());  // the render thread may answer before the tick's list
        EXPECT_EQ(got, (std::vector<std::string>{"/qx/presets_list", "/qx/rendered done"}));
        std::ifstream written(out, std::ios::binary);
        std::string head(4, '\0');
        written.read(head.data(), 4);
        EXPECT_EQ(head, "RIFF");
    }
}

}  // namespace
