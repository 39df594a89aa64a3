/*
 * Checks how the arguments of a make-video message become a request, how progress and outcome are
 * worded, and what the app answers to the program that asked. The first two tests call the parsing
 * and wording functions directly. The later ones go over a loopback UDP socket: a second thread
 * blocks waiting for the answer while the test thread keeps calling tick until it has come. There,
 * listen has to run before anything is sent, because it chooses the port.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <future>
#include <limits>

#include "desk_fixture.hpp"
#include "korvane/osc/wire.hpp"
#include "korvane/video/hand/news.hpp"
#include "korvane/video/make/progress.hpp"
#include "korvane/video/song/song.hpp"
#include "platform/udp.hpp"
#include "support/eventually.hpp"
#include "support/unshared_socket.hpp"

namespace {

using korvane::osc::Arg;
using korvane::osc::Float;
using korvane::osc::Int;
using korvane::osc::Str;
using korvane_live_test::Desk;

const auto SENDER = platform::udp::Address::loopback_v4(4000);

// The request a make-video message's arguments give, by position.
TEST(VideoRequest, ArgumentsGoByPositionAndKind) {
    const std::string song = "/songs/Night Train.mid";
    // Puts the song in front, so rest[0] is the message's second argument and rest[i] its argument
    // number i + 2.
    const auto made = [&](std::vector<Arg> rest) {
        std::vector<Arg> args{Str{song}};
        args.insert(args.end(), rest.begin(), rest.end());
        auto request = korvane::video::hand::request_sent(args, SENDER);
        EXPECT_TRUE(request);
        return *request;
    };
    EXPECT_EQ(made({Str{"   "}}).title, korvane::video::song::title_of(song));
    EXPECT_EQ(made({}).title, korvane::video::song::title_of(song));
    EXPECT_EQ(made({Str{std::string(250, 'x')}}).title, std::string(200, 'x'));
    // The title is 202 characters in 206 bytes. Cutting at 200 characters keeps two of the four é,
    // which makes 202 bytes; a cut at 200 bytes would keep just one.
    EXPECT_EQ(made({Str{std::string(198, 'x') + "éééé"}}).title, std::string(198, 'x') + "éé");  // characters, not bytes

    // The composing program's own line: a text that is not empty.
    EXPECT_EQ(made({Str{"T"}, Str{"from Tessaly"}}).from_composer, "from Tessaly");
    EXPECT_FALSE(made({Str{"T"}, Str{""}}).from_composer);
    EXPECT_FALSE(made({Str{"T"}, Int{3}}).from_composer);

    // The tag switch (seventh): a number that is not 0 is on; a text counts as not given.
    const auto tag = [&](Arg value) {
        // The song and five texts come before the value, which makes it the seventh argument. The
        // choices have two layers: an empty optional means that the message gave none, an error
        // inside it that one of them was refused. Both must be ruled out before tag is read.
        auto r = made({Str{"T"}, Str{""}, Str{"second"}, Str{""}, Str{""}, value});
        EXPECT_TRUE(r.choices && *r.choices) << (r.choices && !*r.choices ? r.choices->error() : "");
        return (*r.choices)->tag;
    };
    EXPECT_TRUE(tag(Float{0.5f}));
    EXPECT_FALSE(tag(Float{0.0f}));
    EXPECT_FALSE(tag(Int{0}));
    EXPECT_TRUE(tag(Str{"off"}));  // not given: the first setting, on

    // The picture position (thirteenth): rounded halves away from zero, saturating, NaN as 0.
    EXPECT_EQ(made({}).reply, SENDER);
    // Eleven entries after the song put the pushed value thirteenth. The three entries set to 1
    // are the seventh, eighth and twelfth arguments. Missing or refused choices give nullopt, so
    // the comparison fails with a message instead of reading a value that isn't there.
    const auto position = [&](Arg value) {
        std::vector<Arg> rest(11, Arg{Str{""}});
        rest[0] = Str{"T"};
        rest[5] = Int{1};
        rest[6] = Int{1};
        rest[10] = Int{1};
        rest.push_back(value);
        auto r = made(rest);
        return r.choices && *r.choices ? std::optional((*r.choices)->position_tall) : std::nullopt;
    };
    // Rounding halves to even would give 250 here.
    EXPECT_EQ(position(Float{250.5f}), 251);
    EXPECT_EQ(position(Float{std::numeric_limits<float>::quiet_NaN()}), 0);
    EXPECT_EQ(position(Int{700}), 700);
}

TEST(VideoFollowing, TheProgressAndOutcomeTexts) {
    using korvane::live::video_progress_message;
    using korvane::video::hand::progress_news;
    // Chains the two steps: progress_news turns thousandths and elapsed seconds into a percentage
    // and a time left, and video_progress_message words them.
    const auto said = [](std::uint32_t permille, std::uint32_t left, double elapsed) {
        const auto news = progress_news(permille, left, elapsed);
        return video_progress_message(news.percent, news.left);
    };
    constexpr std::uint32_t UNKNOWN = korvane::video::make::Progress::UNKNOWN;
    // 15 thousandths are 1.5%, shown as 1%: the percentage is cut, not rounded. No time left is
    // shown this early.
    EXPECT_EQ(said(15, UNKNOWN, 10), "Making a video for Tessaly: 1%. Make video stops it.");
    // With the time left unknown it is worked out from the pace so far: a quarter took 30 s, so
    // the other three quarters take 90 s, or 1:30.
    EXPECT_EQ(said(250, UNKNOWN, 30), "Making a video for Tessaly: 25%, 1:30 left. Make video stops it.");
    // A time left that is known wins over the pace, which would give 1 s here.
    EXPECT_EQ(said(500, 65, 1), "Making a video for Tessaly: 50%, 1:05 left. Make video stops it.");

    // Lengths are rounded to whole seconds before they are split into minutes: 185.5 s becomes 186
    // s, or 3:06, and 59.4 s stays at 0:59.
    EXPECT_EQ(korvane::live::video_saved_message("/v/Song.mp4", 185.5, 41.6, false),
              "Saved the video /v/Song.mp4 (3:06, made in 42 s).");
    EXPECT_EQ(korvane::live::video_saved_message("/v/Song.mp4", 59.4, 0.5, true),
              "Saved the video /v/Song.mp4 (0:59, made in 1 s). The graphics hardware's encoder failed, so the software "
              "encoder made it.");
}

// The Desk fixture with the app listening for OSC messages. A test calls listen first and then
// sends to port.
class VideoAsks : public Desk {
protected:
    // The App's OSC input on a free port.
    void listen() {
        {
            // Binding to port 0 lets the system pick a free port. The inner block destroys the
            // probe before listen_osc runs, so the number is free again for the app to bind.
            auto probe = platform::udp::Socket::bind(platform::udp::Address::loopback_v4(0));
            ASSERT_TRUE(probe);
            port = probe->port();
        }
        app->osc_port = port;
        app->listen_osc();
        ASSERT_TRUE(app->osc_in) << app->status;
    }
    // Stays 0 until listen has found a port.
    std::uint16_t port = 0;
};

TEST_F(VideoAsks, AMakeRequestIsAnsweredOnTheRequestersSocket) {
    // A failed ASSERT inside listen only leaves listen itself; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(listen());
    auto tessaly = korvane_test::unshared_socket();
    ASSERT_TRUE(tessaly);
    // receive blocks, so it waits on its own thread while this one ticks the app. It reads a
    // single datagram: had the cancel been answered, that answer would be read here and the checks
    // below would fail.
    auto answer = std::async(std::launch::async, [&] {
        std::vector<std::uint8_t> buffer(4096);
        auto got = tessaly->receive(buffer);
        std::vector<korvane::osc::Message> messages;
        if (got && got->size > 0) korvane::osc::decode(std::span(buffer).first(got->size), messages);
        return messages;
    });
    // A cancel with no video being made sends nothing; the make request after it is answered.
    for (const auto& [address, args] : std::vector<std::pair<std::string, std::vector<Arg>>>{
             {"/qx/cancel_video", {}}, {"/qx/make_video", {Str{"/songs/a.mid"}, Str{"A"}}}}) {
        // Sent from the socket that is being read, because the answer is expected at the address
        // the request came from.
        ASSERT_TRUE(tessaly->send_to(korvane::osc::encode(address, args), platform::udp::Address::loopback_v4(port)));
    }
    const bool came = korvane_test::eventually([&] {
        app->tick();
        return answer.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready;
    });
    // Without an answer the thread is still blocked in receive, and get would wait for it forever.
    // Waking comes before ASSERT_TRUE(came) too, since leaving the test would destroy the future,
    // which waits for its thread.
    if (!came) tessaly->wake();
    const auto messages = answer.get();
    ASSERT_TRUE(came);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].address, "/qx/video");
    EXPECT_EQ(messages[0].args,
              (std::vector<Arg>{Str{"failed"}, Int{0}, Str{"That isn't a MIDI file Korvane can open: /songs/a.mid."}}));
}

// The song and the picture of a video are names, never one of the program's own descriptors:
// such a request is refused in words before anything is read.
TEST_F(VideoAsks, TheProgramsOwnDescriptorsAreRefused) {
    ASSERT_NO_FATAL_FAILURE(listen());
    auto tessaly = korvane_test::unshared_socket();
    ASSERT_TRUE(tessaly);
    // One request and its answer, as in the test above. The lambda returns a value, so it can't
    // use ASSERT; the check for an empty list keeps messages[0] from being read when no answer
    // came.
    const auto asked = [&](const std::vector<Arg>& args) {
        auto answer = std::async(std::launch::async, [&] {
            std::vector<std::uint8_t> buffer(4096);
            auto got = tessaly->receive(buffer);
            std::vector<korvane::osc::Message> messages;
            if (got && got->size > 0) korvane::osc::decode(std::span(buffer).first(got->size), messages);
            return messages;
        });
        EXPECT_TRUE(tessaly->send_to(korvane::osc::encode("/qx/make_video", args), platform::udp::Address::loopback_v4(port)));
        const bool came = korvane_test::eventually([&] {
            app->tick();
            return answer.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready;
        });
        if (!came) tessaly->wake();
        const auto messages = answer.get();
        EXPECT_EQ(messages.size(), 1u);
        return messages.empty() ? std::vector<Arg>{} : messages[0].args;
    };
    const auto refused = [](const std::string& path) {
        return std::vector<Arg>{Str{"failed"}, Int{0}, Str{path + " leads to one of Korvane's own descriptors, not to a file."}};
    };
    EXPECT_EQ(asked({Str{"/dev/stdin"}}), refused("/dev/stdin"));
    // The picture is the tenth argument: a link, named as a picture, to a picture file that the
    // program holds open.
    const auto picture = dir.path() / "real.jpg";
    std::ofstream(picture) << "a picture";
    // Has to stay open until the answer is in, because the link below goes through this
    // descriptor's entry in /proc/self/fd.
    const int held = ::open(picture.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const auto link = dir.path() / "held.jpg";
    std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(held), link);
    // This list includes the song, so nine entries and the pushed link make the picture the tenth
    // argument.
    std::vector<Arg> with_picture(9, Arg{Str{""}});
    with_picture[0] = Str{"/songs/a.mid"};
    with_picture[6] = Int{1};
    with_picture[7] = Int{1};
    with_picture.push_back(Str{link.string()});
    // The refusal names the link as it was sent, not what it leads to. The same song path is
    // answered with "isn't a MIDI file" in the test above, so the descriptor check comes before
    // that one.
    EXPECT_EQ(asked(with_picture), refused(link.string()));
    EXPECT_FALSE(app->video_job);
    ::close(held);
}

}  // namespace
