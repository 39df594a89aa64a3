/*
 * Checks how the App answers OSC requests to set the room, spread layers over channels, or list
 * and open presets. Each test calls the answer method directly with a request naming a loopback
 * socket as the requester, then reads the reply from that socket and compares it with the App's
 * slots, status and undo steps. Refusals must leave the sound as it was. The last tests cover
 * requests and lists too long for one datagram, where the reply is shortened so that it still
 * arrives.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app_fixture.hpp"
#include "korvane/live/settings.hpp"
#include "korvane/osc/wire.hpp"
#include "korvane/presets/built_ins.hpp"
#include "korvane/product/product.hpp"
#include "korvane_core/selections/selector.hpp"
#include "platform/udp.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::live::App;
using korvane::osc::Arg;
using korvane::osc::Int;
using korvane::osc::Str;
using korvane_core::params::Params;
using korvane_live_test::World;

// Creates missing parent folders, replaces an existing file, and has closed it by the time it
// returns.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A headless App and the composing program's end: a loopback socket that the requests name as
// their requester.
struct Osc : ::testing::Test {
    korvane_test::TempFolder dir{"osc-answers"};
    World world;
    std::unique_ptr<App> app;
    fs::path settings = dir.path() / "settings.json";
    platform::udp::Socket peer = *platform::udp::Socket::bind(platform::udp::Address::loopback_v4(0));

    void SetUp() override {
        auto args = korvane_live_test::silent_args(settings);
        // Presets of the user are looked for in the "presets" folder below home, so the tests can
        // put their own files there.
        args.home = dir.path();
        auto made = App::create(args, world.services());
        ASSERT_TRUE(made) << made.error();
        // Once in place the App is ticked until the builds of its start are done, so tests that
        // count slot_builds see just those made by the request.
        app = std::move(*made);
        while (!app->slot_builds.empty()) app->tick();
    }
    App& a() { return *app; }

    // The one reply the last answer sent. Replies leave before the answer returns; a marker sent
    // after it stands in for a missing reply, so the test never waits on nothing.
    korvane::osc::Message reply() {
        const auto marker = korvane::osc::encode("/no_reply", {});
        (void)peer.send_to(marker, peer.local());
        // Larger than the 65,507 bytes a UDP datagram can hold over IPv4, so no reply is cut off
        // while reading.
        std::vector<std::uint8_t> buffer(65536);
        // A reply sent earlier is ahead of the marker in the queue. If there was none, the marker
        // itself is returned and the caller's check of address or arguments fails.
        const auto got = peer.receive(buffer);
        EXPECT_TRUE(got);
        std::vector<korvane::osc::Message> messages;
        // A failed receive decodes zero bytes, giving no messages, and the empty message below is
        // returned instead of reading past the list.
        korvane::osc::decode(std::span(buffer.data(), got ? got->size : 0), messages);
        EXPECT_EQ(messages.size(), 1u);
        if (messages.empty()) return {};
        if (messages[0].address != "/no_reply") {
            // Take the marker out too, so the next reply is read fresh.
            (void)peer.receive(buffer);
        }
        return messages[0];
    }
    // Without an id the request asks for the list; with one it asks to open that preset. Channel 0
    // means the whole program.
    korvane::osc::PresetAsk preset(std::optional<std::string> id, std::uint8_t channel = 0, bool force = false) {
        // The fields go in the order id, force, channel, unlike the parameters above, so a change
        // to either order needs care.
        return {std::move(id), force, channel, peer.local(), korvane::osc::Sender::own_user};
    }
    // Refusals of rooms and presets carry two texts: what was asked for and the reason.
    std::vector<Arg> text(std::string a, std::string b) { return {Str{std::move(a)}, Str{std::move(b)}}; }
};

// Throws if the argument isn't a text, so a reply of the wrong shape fails the test.
std::string str(const Arg& arg) { return std::get<Str>(arg).value; }

TEST_F(Osc, RoomByNameChangesEverySoundAndItsPreset) {
    // With C on beside A, the request must queue two builds, one for each slot that is on,
    // although the slots that are off change their room too.
    a().slot_on[2] = true;
    // Plants a rebuild that is already due. The answer queues its own builds and must clear it, or
    // the same work would be done again.
    a().rebuild_at = world.clock;
    a().space_answer({"cathedral", peer.local(), korvane::osc::Sender::own_user});
    const auto m = reply();
    EXPECT_EQ(m.address, "/qx/space_set");
    EXPECT_EQ(m.args, (std::vector<Arg>{Str{"Cathedral"}}));
    EXPECT_EQ(a().status, "Tessaly set the band's room: Cathedral.");
    EXPECT_TRUE(a().keep_status);
    EXPECT_FALSE(a().rebuild_at);
    EXPECT_EQ(a().slot_builds.size(), 2u);
    // The room is written to the sound and to the preset it is compared with, so choosing a room
    // doesn't count as an edit by the user.
    EXPECT_FALSE(a().unsaved());
    const auto& space = korvane_core::selections::space();
    for (const Params* p : {&a().sound, &a().preset, &a().slots[1].sound, &a().slots[3].preset}) {
        EXPECT_STREQ(space.current(p->values)->name.data(), "Cathedral");
    }
}

// The status line names the composing program only for a request from a program of the user's
// own: any program on the machine may choose the room, the channels or a built-in preset.
TEST_F(Osc, TheStatusLineNamesTheComposingProgramOnlyForTheUsersOwn) {
    using korvane::osc::Sender;
    for (const auto& [sender, who] : std::vector<std::pair<Sender, std::string>>{
             {Sender::own_user, "Tessaly"},
             {Sender::other_user, "A program of another user"},
             {Sender::unknown, "A program over OSC"}}) {
        // The reply of each request has to be taken off the socket even when unused, or the next
        // call to reply would read an old one.
        a().space_answer({"Studio", peer.local(), sender});
        (void)reply();
        EXPECT_EQ(a().status, who + " set the band's room: Studio.");
        a().preset_answer({"set:Campfire", false, 0, peer.local(), sender});
        (void)reply();
        EXPECT_EQ(a().status, who + " chose the preset Campfire.");
        a().channels_answer({{0}, peer.local(), sender});
        EXPECT_TRUE(a().status.starts_with(who + " set the channels: ")) << a().status;
        (void)reply();
    }
}

TEST_F(Osc, AnUnknownRoomIsRefusedWithTheList) {
    const Params before = a().sound;
    // The planted text shows that a refusal leaves the status line alone: the requester gets the
    // reason, the user sees nothing.
    a().status = "as it was";
    a().space_answer({"Basement", peer.local()});
    const auto m = reply();
    EXPECT_EQ(m.address, "/qx/space_error");
    EXPECT_EQ(m.args, text("Basement", "Korvane has no space called \"Basement\"; its spaces: Dry, Close, Player "
                                       "Perspective, Living Room, Studio, Pop Plate, Jazz Club, Chamber Hall, Concert "
                                       "Hall, Scoring Stage, Cathedral, Cavern."));
    EXPECT_EQ(a().sound, before);
    EXPECT_TRUE(a().slot_builds.empty());
    EXPECT_EQ(a().status, "as it was");
}

TEST_F(Osc, ChannelsAddLayersAsCopiesOfTheFirst) {
    const auto name = a().preset_name;
    // The channels are dealt in order to the slots that are on. A takes 2, which is bit 1 of its
    // mask. For the second no slot is left, so B is switched on as a copy of A, and 0 gives it the
    // full mask 0xFFFF.
    a().channels_answer({{2, 0}, peer.local(), korvane::osc::Sender::own_user});
    const auto m = reply();
    const std::string result = "Layer 1 (slot A, " + name + ") on channel 2; layer 2 (slot B, added: " + name +
                               ", as slot A) on all channels.";
    EXPECT_EQ(m.address, "/qx/channels_set");
    EXPECT_EQ(m.args, (std::vector<Arg>{Str{result}}));
    EXPECT_EQ(a().status, "Tessaly set the channels: " + result);
    EXPECT_EQ(a().slot_on, (std::array<bool, 4>{true, true, false, false}));
    EXPECT_EQ(a().slot_mix[0].channels, 1u << 1);
    EXPECT_EQ(a().slot_mix[1].channels, 0xFFFF);
    EXPECT_EQ(a().slots[1].sound, a().sound);
}

TEST_F(Osc, ChannelsFollowTheSlotsThatAreOn) {
    // B and D on, A edited but off: the added layer becomes the edited slot.
    a().slot_on = {false, true, false, true};
    a().slots[1].name = "Bee";
    a().slots[1].sound.values[0] = 0.5;
    // The steps belong to A's old sound. Once a copy of B replaces it they no longer apply, so
    // they must be gone afterwards.
    a().undo.resize(3);
    a().channels_answer({{1, 2, 3}, peer.local()});
    const auto m = reply();
    EXPECT_EQ(str(m.args[0]), "Layer 1 (slot B, Bee) on channel 1; layer 2 (slot D, " + a().slots[3].name +
                                  ") on channel 2; layer 3 (slot A, added: Bee, as slot B) on channel 3.");
    EXPECT_EQ(a().slot_mix[1].channels, 1u);
    EXPECT_EQ(a().slot_mix[3].channels, 2u);
    EXPECT_EQ(a().slot_mix[0].channels, 4u);
    EXPECT_EQ(a().sound.values[0], 0.5);
    EXPECT_EQ(a().preset_name, "Bee");
    EXPECT_TRUE(a().undo.empty());

    // Fewer channels than layers: the others keep theirs.
    a().channels_answer({{5}, peer.local()});
    (void)reply();
    // A is on by now and comes first, so it takes channel 5 and B keeps channel 1.
    EXPECT_EQ(a().slot_mix[0].channels, 1u << 4);
    EXPECT_EQ(a().slot_mix[1].channels, 1u);
    EXPECT_EQ(a().slot_on, (std::array<bool, 4>{true, true, false, true}));
}

// One bad value refuses the whole list: in {3, 17} the valid 3 isn't applied either. Five valid
// channels fail for their number instead, with a message of their own. The reason comes as a
// single text, just as a result does.
TEST_F(Osc, BadChannelListsAreRefused) {
    const struct {
        std::vector<std::int64_t> channels;
        std::string message;
    } cases[] = {
        {{}, "Nothing changed: the channels asked for ([]) are not one to 4 channels, each 1 to 16 or 0 for all."},
        {{3, 17}, "Nothing changed: the channels asked for ([3, 17]) are not one to 4 channels, each 1 to 16 or 0 for all."},
        {{-1}, "Nothing changed: the channels asked for ([-1]) are not one to 4 channels, each 1 to 16 or 0 for all."},
        {{1, 2, 3, 4, 5}, "Nothing changed: Korvane has 4 slots, and 5 channels were asked for."},
    };
    a().status = "as it was";
    for (const auto& c : cases) {
        a().channels_answer({c.channels, peer.local()});
        EXPECT_EQ(reply().args, (std::vector<Arg>{Str{c.message}}));
    }
    EXPECT_EQ(a().slot_on, (std::array<bool, 4>{true, false, false, false}));
    EXPECT_EQ(a().slot_mix[0].channels, 0xFFFF);
    EXPECT_EQ(a().status, "as it was");
}

TEST_F(Osc, ThePresetListLeavesLayeredPresetsOutForAChannel) {
    const auto& list = korvane::built_ins();
    a().preset_answer(preset(std::nullopt, 0));
    auto m = reply();
    EXPECT_EQ(m.address, "/qx/presets_list");
    // Two arguments come first, the current preset's id and the unsaved flag, then three for each
    // preset: id, name and group. 68 is 2 + 3 × 22, the default sound and 21 built-ins.
    ASSERT_EQ(m.args.size(), 68u);
    EXPECT_EQ(str(m.args[2]), "builtin:default");
    EXPECT_EQ(str(m.args[4]), "Session");
    EXPECT_EQ(str(m.args[5]), "set:" + list[0].name);
    EXPECT_EQ(str(m.args[7]), list[0].family);

    // A now listens on channel 3 alone. For one channel the layered presets are left out: 62 is 2
    // + 3 × 20, two fewer than before.
    a().slot_mix[0].channels = 1u << 2;
    a().preset_answer(preset(std::nullopt, 3));
    EXPECT_EQ(reply().args.size(), 62u);

    put(dir.path() / "presets" / "Flat.json", R"({"params": {}})");
    // A "layers" key makes a preset layered even when its list is empty, so just Flat is added: 65
    // is 2 + 3 × 21, and its three arguments start at index 62.
    put(dir.path() / "presets" / "Empty layers.json", R"({"layers": []})");
    a().preset_answer(preset(std::nullopt, 3));
    m = reply();
    ASSERT_EQ(m.args.size(), 65u);
    EXPECT_EQ(str(m.args[62]), "file:" + (dir.path() / "presets" / "Flat.json").string());
    EXPECT_EQ(str(m.args[63]), "Flat");
    EXPECT_EQ(str(m.args[64]), "Your presets");

    // Nobody listens on channel 9: no current preset, nothing unsaved.
    a().sound.values[0] = 0.5;
    a().preset_answer(preset(std::nullopt, 9));
    m = reply();
    EXPECT_EQ(str(m.args[0]), "");
    EXPECT_EQ(m.args[1], Arg{Int{0}});
    a().preset_answer(preset(std::nullopt, 0));
    EXPECT_EQ(reply().args[1], Arg{Int{1}});
}

TEST_F(Osc, OpeningForTheWholeProgram) {
    // The reply repeats the id as asked and adds the preset's name and the channel. The id is also
    // written to the settings and comes back as the current one in the next list.
    a().preset_answer(preset("set:Campfire"));
    auto m = reply();
    EXPECT_EQ(m.address, "/qx/preset_set");
    EXPECT_EQ(m.args, (std::vector<Arg>{Str{"set:Campfire"}, Str{"Campfire"}, Int{0}}));
    EXPECT_EQ(a().preset_name, "Campfire");
    EXPECT_EQ(a().status, "Tessaly chose the preset Campfire.");
    EXPECT_EQ(korvane::live::setting(settings, "preset"), "set:Campfire");
    a().preset_answer(preset(std::nullopt));
    EXPECT_EQ(str(reply().args[0]), "set:Campfire");

    // An old name opens the preset under its new one.
    a().preset_answer(preset("set:Nylon Sketch"));
    EXPECT_EQ(reply().args, (std::vector<Arg>{Str{"set:Nylon Sketch"}, Str{"Andalusia"}, Int{0}}));

    // Changes are kept unless the request insists.
    a().sound.values[0] += 0.5;
    a().preset_answer(preset("set:Campfire"));
    EXPECT_EQ(reply().args, text("set:Campfire", "unsaved"));
    EXPECT_EQ(a().preset_name, "Andalusia");
    a().preset_answer(preset("set:Campfire", 0, true));
    EXPECT_EQ(reply().address, "/qx/preset_set");
    EXPECT_FALSE(a().changed());
}

TEST_F(Osc, PresetsThatAreNotThere) {
    // A number after "set:" is taken as a name and not as a position in the list, so it finds
    // nothing.
    a().preset_answer(preset("set:3"));
    EXPECT_EQ(reply().args, text("set:3", "Korvane has no preset 3."));
    const std::string gone = "file:" + (dir.path() / "presets" / "Gone.json").string();
    a().preset_answer(preset(gone));
    EXPECT_EQ(reply().args, text(gone, "Korvane has no preset Gone."));

    const auto damaged = dir.path() / "presets" / "Damaged.json";
    put(damaged, "{not json");
    // Drops anything reported during the start, so that exactly one entry can be expected below.
    world.errors.clear();
    a().preset_answer(preset("file:" + damaged.string()));
    EXPECT_EQ(reply().args, text("file:" + damaged.string(),
                                 "Can't open the preset “Damaged”: the file is damaged or was made by another version "
                                 "of Korvane."));
    // The requester gets a plain sentence, while the details of what failed go to world.errors
    // under the preset's name.
    ASSERT_EQ(world.errors.size(), 1u);
    EXPECT_TRUE(world.errors[0].starts_with("preset Damaged: "));
}

// A preset file named by one of the program's own descriptors, or by a link that leads to one,
// is refused before anything is read.
TEST_F(Osc, PresetFilesNeverNameTheProgramsOwnDescriptors) {
    const auto link = dir.path() / "stdin.json";
    fs::create_symlink("/dev/stdin", link);
    // Three ways to the same descriptor: through a link, as a bare path without "file:", and
    // through /proc. They are asked with force set, which must not lift the refusal.
    for (const std::string& id : {"file:" + link.string(), std::string("/dev/stdin"), std::string("file:/proc/self/fd/0")}) {
        SCOPED_TRACE(id);
        a().preset_answer(preset(id, 0, true));
        // The reply repeats the id as sent, but its message names the path without the "file:"
        // prefix.
        const std::string path = id.starts_with("file:") ? id.substr(5) : id;
        EXPECT_EQ(reply().args, text(id, path + " leads to one of Korvane's own descriptors, not to a file."));
    }
}

TEST_F(Osc, OpeningForTheLayersOfAChannel) {
    const auto& list = korvane::built_ins();
    std::string layered_name;
    // Searches for a layered built-in instead of naming one, so the test holds when the list
    // changes. The last one found is used.
    for (const auto& b : list) {
        if (korvane::preset_layers(b.text, b.name, "default")->layered) layered_name = b.name;
    }
    ASSERT_FALSE(layered_name.empty());

    a().slot_mix[0].channels = 1u;  // channel 1 only
    // No slot listens on channel 5 yet, but the answer is about the layers: that check comes
    // before the search for a slot.
    a().preset_answer(preset("set:" + layered_name, 5));
    EXPECT_EQ(reply().args[1], Arg{Str{layered_name + " has several layers: it is for the whole program, not one layer."}});
    a().preset_answer(preset("set:Campfire", 5));
    EXPECT_EQ(reply().args[1], Arg{Str{"No layer of Korvane listens on channel 5."}});

    // A listens on channel 5 alone, C on 1 and 5, so a request for channel 5 reaches both.
    a().slot_on = {true, false, true, false};
    a().slot_mix[0].channels = 1u << 4;
    a().slot_mix[2].channels = (1u << 4) | 1u;
    a().slots[2].undo.resize(2);
    a().undo.resize(3);
    // The unsaved change is in C, which isn't the edited slot, and that is enough to hold back the
    // request for both.
    a().slots[2].sound.values[0] = 0.5;
    a().preset_answer(preset("set:Campfire", 5));
    EXPECT_EQ(reply().args[1], Arg{Str{"unsaved"}});
    a().preset_answer(preset("set:Campfire", 5, true));
    EXPECT_EQ(reply().args, (std::vector<Arg>{Str{"set:Campfire"}, Str{"Campfire"}, Int{5}}));
    EXPECT_EQ(a().status, "Tessaly chose Campfire for channel 5 (slot A, C).");
    EXPECT_EQ(a().preset_name, "Campfire");
    EXPECT_EQ(a().slots[2].name, "Campfire");
    // The edited slot still has its three undo steps, while those of C are dropped with its old
    // sound. Both slots are built again.
    EXPECT_EQ(a().undo.size(), 3u);
    EXPECT_TRUE(a().slots[2].undo.empty());
    EXPECT_EQ(a().slot_builds.size(), 2u);
}

// Names and lists as long as a request can carry are quoted cut in the middle, and the name
// echoed back is cut too when the answer would not fit one datagram otherwise: every answer comes.
TEST_F(Osc, AnswersToLongRequestsFitOneDatagram) {
    // A long text keeps its first 120 and last 80 characters, with a mark between them.
    const auto cut = [](char c) { return std::string(120, c) + "[\u2026]" + std::string(80, c); };
    // Close to the 65,507 bytes of a datagram, so repeating the name in full beside the message
    // would not fit.
    const std::string room(65'300, 'r');
    a().space_answer({room, peer.local()});
    auto m = reply();
    EXPECT_EQ(m.address, "/qx/space_error");
    ASSERT_EQ(m.args.size(), 2u);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not tens of thousands of
    // letters.
    EXPECT_TRUE(str(m.args[0]) == cut('r')) << str(m.args[0]).size() << " bytes";
    EXPECT_TRUE(str(m.args[1]).starts_with("Korvane has no space called \"" + cut('r') + "\"; its spaces: Dry, "))
        << str(m.args[1]);

    const std::string id = "set:" + std::string(65'300, 'p');
    a().preset_answer(preset(id));
    m = reply();
    EXPECT_EQ(m.address, "/qx/preset_error");
    ASSERT_EQ(m.args.size(), 2u);
    // The echoed id is cut as a whole, so "set:" uses 4 of the first 120 characters and 116
    // letters remain. The message below quotes the name without the prefix and keeps all 120.
    EXPECT_TRUE(str(m.args[0]) == "set:" + std::string(116, 'p') + "[\u2026]" + std::string(80, 'p'))
        << str(m.args[0]).size() << " bytes";
    EXPECT_EQ(str(m.args[1]), "Korvane has no preset " + cut('p') + ".");

    std::string numbers;
    // Builds the list as the message would print it, 79,998 characters, so its two ends can be
    // compared with the shortened text.
    for (int i = 0; i < 20'000; ++i) numbers += i == 0 ? "99" : ", 99";
    // There are far more than four channels here, but the reply is about their values: the range
    // is checked before the number.
    a().channels_answer({std::vector<std::int64_t>(20'000, 99), peer.local()});
    m = reply();
    EXPECT_EQ(m.address, "/qx/channels_set");
    EXPECT_EQ(m.args, (std::vector<Arg>{Str{"Nothing changed: the channels asked for ([" + numbers.substr(0, 120) + "[\u2026]" +
                                            numbers.substr(numbers.size() - 80) +
                                            "]) are not one to 4 channels, each 1 to 16 or 0 for all."}}));
}

// More presets than one datagram can list: the list keeps those that fit, each whole (an id cut
// short could not be asked for), rather than never arriving.
TEST_F(Osc, APresetListLongerThanADatagramKeepsWholePresets) {
    // Each file name has 239 characters, under the usual limit of 255. The name appears in the id
    // and again as the label, so 400 entries need over 180,000 bytes, far more than one datagram
    // holds.
    for (int i = 0; i < 400; ++i) put(dir.path() / "presets" / (std::to_string(1000 + i) + std::string(230, 'p') + ".json"), "{}");
    a().preset_answer(preset(std::nullopt, 0));
    const auto m = reply();
    ASSERT_EQ(m.address, "/qx/presets_list");
    // Past the first two arguments the list must divide by three, or a preset was cut in the
    // middle.
    ASSERT_EQ((m.args.size() - 2) % 3, 0u);
    const std::size_t listed = (m.args.size() - 2) / 3;
    EXPECT_LT(listed, korvane::built_ins().size() + 1 + 400);
    // The 600 bytes of slack allow for the one entry that no longer fitted.
    EXPECT_GT(korvane::osc::encode("/qx/presets_list", m.args).size(), 65'507u - 600);  // as full as whole presets make it
    // The last preset's id is the first of the final three arguments. If the list had been cut
    // through it, the path would not exist or its stem would differ from the label.
    const std::string last = str(m.args[2 + 3 * (listed - 1)]);
    ASSERT_TRUE(last.starts_with("file:")) << last;
    EXPECT_TRUE(fs::exists(last.substr(5))) << last;
    EXPECT_EQ(str(m.args[2 + 3 * (listed - 1) + 1]), fs::path(last.substr(5)).stem().string());
}

}  // namespace
