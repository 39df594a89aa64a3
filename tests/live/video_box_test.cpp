#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "app_fixture.hpp"
#include "korvane/osc/wire.hpp"
#include "korvane/video/hand/choices.hpp"
#include "korvane/video/hand/video_box.hpp"
#include "support/eventually.hpp"
#include "support/midi_writer.hpp"
#include "support/run_command.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::live::Action;
using korvane::live::App;
using korvane::live::Dialog;
using korvane::osc::Arg;
using korvane::osc::Int;
using korvane::osc::Str;
using korvane::video::hand::Choices;
using korvane::video::hand::Request;
using korvane::video::hand::Stage;
using korvane::video::hand::VideoBox;
using korvane_live_test::World;

// The composing program's end: a loopback UDP socket that reads "/qx/video" news.
class Requester {
public:
    Requester() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        address = platform::udp::Address::loopback_v4(ntohs(a.sin_port));
    }
    ~Requester() { ::close(fd_); }

    // The next news (status, number, text), or nothing within `wait`.
    std::optional<std::vector<Arg>> next(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
        std::vector<std::uint8_t> buffer(65536);
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        std::vector<korvane::osc::Message> messages;
        if (n > 0) korvane::osc::decode(std::span(buffer.data(), static_cast<std::size_t>(n)), messages);
        if (messages.size() != 1 || messages[0].address != "/qx/video") return std::vector<Arg>{};
        return messages[0].args;
    }

    platform::udp::Address address;

private:
    int fd_ = -1;
};

std::vector<Arg> news(const char* status, std::int32_t n, std::string text) {
    return {Str{status}, Int{n}, Str{std::move(text)}};
}

// Two notes, the song ending at one second.
std::vector<std::uint8_t> two_notes() {
    korvane_test::MidiTrack t;
    t.note_on(0, 0, 60, 100).note_off(480, 0, 60).note_on(0, 0, 67, 90).note_off(400, 0, 67).end(80);
    return korvane_test::midi_file(0, 480, {t});
}

// A silent App with its home, its kept video choices and its Documents in a folder of the
// test's own, a two-note song beside them, and the shell's open and show recorded (failing
// with `shell_error` when set).
class VideoDesk : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        auto services = world.services();
        services.known_folder = [this](bool documents) -> std::optional<fs::path> {
            return documents ? std::optional(dir.path() / "Documents") : std::nullopt;
        };
        services.open = [this](std::string_view target) -> std::expected<void, std::string> {
            opened.emplace_back(target);
            if (shell_error) return std::unexpected(*shell_error);
            return {};
        };
        services.show_in_folder = [this](const fs::path& path) -> std::expected<void, std::string> {
            shown.push_back(path);
            if (shell_error) return std::unexpected(*shell_error);
            return {};
        };
        korvane::live::LiveArgs args;
        args.silent = true;
        args.home = dir.path() / "home";
        auto made = App::create(args, std::move(services));
        ASSERT_TRUE(made) << made.error();
        app = std::move(*made);
        app->status.clear();
        song = dir.path() / "First Light.mid";
        const auto bytes = two_notes();
        std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

    Request request(fs::path midi, std::optional<platform::udp::Address> reply = std::nullopt) const {
        Request r;
        r.midi = std::move(midi);
        r.title = "First Light";
        r.reply = reply;
        return r;
    }
    VideoBox* box() const {
        const auto* video = app->dialog ? app->dialog->as<Dialog::Video>() : nullptr;
        return video ? video->box.get() : nullptr;
    }
    // Ticks until the running job's result has been taken.
    void finish() {
        EXPECT_TRUE(korvane_test::eventually(
            [&] {
                app->tick();
                return !app->video_job;
            },
            std::chrono::seconds(120)));
    }

    korvane_test::TempFolder dir{"video-box-" +
                                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    World world;
    std::unique_ptr<App> app;
    fs::path song;
    std::vector<std::string> opened;
    std::vector<fs::path> shown;
    std::optional<std::string> shell_error;
};

TEST_F(VideoDesk, RefusedRequestsAreRepliedAndShown) {
    std::ofstream(dir.path() / "song.kar") << "MThd";
    fs::create_directories(dir.path() / "folder.mid");
    const std::string kar = (dir.path() / "song.kar").string();
    struct Case {
        fs::path midi;
        std::optional<std::string> choices_error;
        std::optional<std::string> folder_error;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"song.mid", {}, {}, "The MIDI file song.mid must be named by its whole path on this computer."},
        {"", {}, {}, "The MIDI file  must be named by its whole path on this computer."},
        {kar, {}, {}, "That isn't a MIDI file Korvane can open: " + kar + "."},
        {dir.path() / "gone.mid", {}, {}, "That isn't a MIDI file Korvane can open: " + (dir.path() / "gone.mid").string() + "."},
        {dir.path() / "folder.mid", {}, {}, "That isn't a MIDI file Korvane can open: " + (dir.path() / "folder.mid").string() + "."},
        // The file is checked first, then the choices, then the folder.
        {song, "The video's colors must be dark, warm or light.", "bad folder", "The video's colors must be dark, warm or light."},
        {song, {}, "The videos folder must be tessaly.", "The videos folder must be tessaly."},
    };
    Requester tessaly;
    for (const auto& c : cases) {
        auto r = request(c.midi, tessaly.address);
        if (c.choices_error) r.choices = std::expected<Choices, std::string>(std::unexpected(*c.choices_error));
        if (c.folder_error) r.folder = std::unexpected(*c.folder_error);
        app->open_video(std::move(r));
        EXPECT_EQ(app->status, c.said);
        EXPECT_EQ(tessaly.next(), news("failed", 0, c.said)) << c.midi;
        EXPECT_FALSE(app->dialog);
        EXPECT_FALSE(app->video_job);
    }
}

TEST_F(VideoDesk, TheBoxOpensForAnUpperCaseNameAndABusyAppSaysSo) {
    const fs::path upper = dir.path() / "song.MIDI";
    fs::copy_file(song, upper);
    app->open_video(request(upper));
    ASSERT_NE(box(), nullptr);
    EXPECT_TRUE(box()->stage.idle());
    EXPECT_EQ(box()->title, "First Light");
    ASSERT_TRUE(box()->seconds);
    EXPECT_NEAR(*box()->seconds, 1.0, 1e-9);
    EXPECT_EQ(app->status, "");

    // Another request that asks the user, while the box is open: busy, on the status line only
    // when nobody else can be told.
    app->open_video(request(song));
    EXPECT_EQ(app->status, "A video is already being made. Make video shows how far it is.");
    app->status.clear();
    Requester tessaly;
    app->open_video(request(song, tessaly.address));
    EXPECT_EQ(tessaly.next(), news("busy", 0, ""));
    EXPECT_EQ(app->status, "");
    EXPECT_EQ(box()->request.midi, upper) << "the open box stays";
}

TEST_F(VideoDesk, MakeVideoWantsAFileAndAKeptPictureThatCannotBeUsedBecomesTheNote) {
    app->run_action(Action::of(Action::Tag::MakeVideo));
    EXPECT_EQ(app->status, "Open a MIDI file first. Make video then makes a video of it with the sound as it is.");
    EXPECT_FALSE(app->dialog);

    // The kept choices name a picture that is gone: the box opens without it and says why.
    Choices kept;
    kept.picture = dir.path() / "gone.png";
    kept.theme = korvane::video::draw::ThemeName::Warm;
    kept.keep();
    app->load_file(song, false);
    app->run_action(Action::of(Action::Tag::MakeVideo));
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->request.midi, song);
    EXPECT_EQ(box()->title, "First Light");
    EXPECT_FALSE(box()->request.reply);
    EXPECT_EQ(box()->choices.theme, korvane::video::draw::ThemeName::Warm);
    EXPECT_FALSE(box()->choices.picture);
    ASSERT_TRUE(box()->picture_problem);
    EXPECT_NE(box()->picture_problem->find("gone.png"), std::string::npos) << *box()->picture_problem;
}

TEST_F(VideoDesk, PressesThatDoNotFitTheStageChangeNothing) {
    // Cancel keeps the choices; Esc before Make is that Cancel.
    app->open_video(request(song));
    box()->choices.second = "Live at home";
    app->run_action(Action::of(Action::Tag::Escape));
    EXPECT_FALSE(app->dialog);
    EXPECT_EQ(korvane::video::hand::load_choices().second, "Live at home");

    // A made video: Open and Show act on its path and report a failure; Stop and Make do
    // nothing; Enter does nothing; Close drops the box and leaves the file alone.
    const fs::path made = dir.path() / "made.mp4";
    app->open_video(request(song));
    box()->stage.now = Stage::Saved{made, "Saved the video"};
    for (std::uint8_t press : {0, 1, 2}) {
        app->video_box(press);
        ASSERT_NE(box(), nullptr) << int(press);
    }
    app->run_action(Action::of(Action::Tag::Confirm));
    ASSERT_NE(box(), nullptr);
    app->video_box(4);
    app->video_box(9);  // any code above 5 shows it in its folder
    EXPECT_EQ(opened, std::vector<std::string>{made.string()});
    EXPECT_EQ(shown, std::vector<fs::path>{made});
    shell_error = "No application knows this file.";
    app->video_box(4);
    EXPECT_EQ(app->status, "No application knows this file. The video is " + made.string() + ".");
    ASSERT_NE(box(), nullptr);
    app->video_box(3);
    EXPECT_FALSE(app->dialog);
    EXPECT_FALSE(app->video_parked);

    // A press with another pop-up open closes that pop-up and does nothing else.
    app->dialog = Dialog{Dialog::About{}};
    app->video_box(0);
    EXPECT_FALSE(app->dialog);
    EXPECT_FALSE(app->video_job);
}

TEST_F(VideoDesk, NothingHeardMakesNoVideo) {
    app->slot_mute[0] = true;
    Requester tessaly;
    auto asked = request(song, tessaly.address);
    asked.choices = Choices{};
    app->open_video(std::move(asked));
    const std::string said = "Nothing is heard: every layer is muted, so there's no sound for a video.";
    EXPECT_EQ(tessaly.next(), news("failed", 0, said));
    EXPECT_EQ(app->status, said);
    EXPECT_FALSE(app->video_job);

    // From the box: Make closes it.
    app->open_video(request(song));
    app->run_action(Action::of(Action::Tag::Confirm));
    EXPECT_FALSE(app->dialog);
    EXPECT_EQ(app->status, said);
}

bool have_ffprobe() { return std::system("ffprobe -version > /dev/null 2>&1") == 0; }

// The values of `entries` (comma-separated) of one stream, by name.
std::map<std::string, std::string> probe(const fs::path& file, const char* stream, const char* entries) {
    std::istringstream lines(korvane_test::run_command(std::string("ffprobe -v error -select_streams ") + stream +
                                                       " -show_entries stream=" + entries + " -of default=nw=1 '" +
                                                       file.string() + "'"));
    std::map<std::string, std::string> out;
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// The user's own video, the whole way: Make video opens the box, Enter makes it, Esc parks the
// box while the job runs, Make video brings it back with the progress, and the box ends on the
// saved video, which is a real MP4 of the song with its end card.
TEST_F(VideoDesk, AVideoMadeFromTheBox) {
    if (!have_ffprobe()) GTEST_SKIP() << "ffprobe is not installed";
    app->load_file(song, false);
    app->make_video();
    ASSERT_NE(box(), nullptr);
    box()->title = "   ";  // white space only: a video without a title
    box()->choices.landscape = true;
    app->run_action(Action::of(Action::Tag::Confirm));
    ASSERT_NE(box(), nullptr);
    EXPECT_TRUE(box()->stage.running());
    EXPECT_EQ(app->status, "Making the video.");
    ASSERT_TRUE(app->video_job);
    EXPECT_TRUE(korvane::video::hand::load_choices().landscape) << "Make keeps the choices";

    app->run_action(Action::of(Action::Tag::Escape));
    EXPECT_FALSE(app->dialog);
    ASSERT_TRUE(app->video_parked);
    app->make_video();
    ASSERT_NE(box(), nullptr);
    EXPECT_TRUE(box()->stage.running());
    EXPECT_FALSE(app->video_parked);

    std::uint32_t last = 0;
    while (app->video_job) {
        app->tick();
        if (const auto* making = box() ? std::get_if<Stage::Running>(&box()->stage.now) : nullptr) {
            EXPECT_GE(making->percent, last);
            EXPECT_LE(making->percent, 100u);
            last = making->percent;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(box(), nullptr);
    const auto* saved = std::get_if<Stage::Saved>(&box()->stage.now);
    ASSERT_NE(saved, nullptr) << app->status;
    EXPECT_EQ(saved->path.parent_path(), dir.path() / "home" / "videos");
    EXPECT_TRUE(saved->path.filename().string().starts_with("video_")) << saved->path;
    EXPECT_EQ(saved->message, app->status);
    EXPECT_TRUE(app->status.starts_with("Saved the video " + saved->path.string() + " (0:05, made in ")) << app->status;
    ASSERT_TRUE(app->video_saved);
    EXPECT_EQ(app->video_saved->path, saved->path);

    auto video = probe(saved->path, "v:0", "codec_name,width,duration");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], "1920");
    EXPECT_NEAR(std::stod(video["duration"].empty() ? "0" : video["duration"]), 1.0 + 3.5, 1e-6);
    EXPECT_EQ(probe(saved->path, "a:0", "codec_name")["codec_name"], "aac");

    const fs::path file = saved->path;
    app->video_box(3);
    EXPECT_FALSE(app->dialog);
    EXPECT_TRUE(fs::exists(file));
}

// The composing program's video with its own choices: it starts at once, even with the user's
// box open, and its progress and outcome reach the requester and the status line.
TEST_F(VideoDesk, ARequestedVideoIsFollowedToTheEnd) {
    app->open_video(request(song));
    ASSERT_NE(box(), nullptr);
    Requester tessaly;
    auto asked = request(song, tessaly.address);
    asked.from_composer = "for the band";
    asked.folder = true;
    // Without the end card: its 3.5 s of pictures are the dearest part of a short video, and the
    // user's video above shows them.
    Choices own;
    own.card = false;
    asked.choices = own;
    app->open_video(std::move(asked));
    EXPECT_EQ(tessaly.next(), news("started", 0, ""));
    EXPECT_EQ(app->status, "Making a video for Tessaly.");
    ASSERT_TRUE(app->video_job);
    EXPECT_TRUE(box()->stage.idle()) << "the user's box is left as it was";
    // Make in that box does not stop the composing program's video.
    app->run_action(Action::of(Action::Tag::Confirm));
    EXPECT_EQ(app->status, "A video is already being made. Make video shows how far it is.");
    ASSERT_NE(box(), nullptr);
    EXPECT_TRUE(box()->stage.idle());
    ASSERT_TRUE(app->video_job);
    EXPECT_TRUE(app->video_job->reply());

    // Make video meanwhile points at the requester.
    app->dialog.reset();
    app->make_video();
    EXPECT_EQ(app->status, "A video is being made for Tessaly; Tessaly shows how far it is.");

    std::vector<std::vector<Arg>> heard;
    bool progress_said = false;
    while (app->video_job) {
        app->tick();
        progress_said = progress_said || app->status.starts_with("Making a video for Tessaly: ");
        world.clock += std::chrono::milliseconds(250);
        while (auto n = tessaly.next(std::chrono::milliseconds(0))) heard.push_back(*n);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    while (auto n = tessaly.next(std::chrono::milliseconds(200))) heard.push_back(*n);
    EXPECT_TRUE(progress_said);
    ASSERT_FALSE(heard.empty());
    for (std::size_t i = 0; i + 1 < heard.size(); ++i) EXPECT_EQ(std::get<Str>(heard[i][0]).value, "progress");
    const auto& last = heard.back();
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(std::get<Str>(last[0]).value, "done") << app->status;
    const fs::path made = std::get<Str>(last[2]).value;
    EXPECT_EQ(made.parent_path(), dir.path() / "Documents" / "Tessaly" / "videos");
    EXPECT_TRUE(fs::exists(made));
    EXPECT_TRUE(app->status.starts_with("Saved the video " + made.string())) << app->status;
}

}  // namespace
