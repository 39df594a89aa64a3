/*
 * Checks how a request to make a video is read and what is reported back. Command-line options
 * fill a `MakeVideoArgs`, whose `request()` builds a `Request`; an OSC argument list goes through
 * `request_sent`, which takes values by their position. Both ways end in the same `Request`, where
 * the folder and the drawing choices hold their own errors, so a bad value in either still leaves
 * a request behind. The last test covers the progress text and the match between a saved video and
 * its message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "korvane/video/hand/news.hpp"
#include "korvane/video/hand/request.hpp"
#include "support/picture_files.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvane::video::hand;
using korvane::video::draw::ThemeName;
namespace osc = korvane::osc;

// Ends at the opening quote mark; each expectation adds the rejected value and the closing mark,
// so an empty value shows as empty quotes.
const std::string SWITCH_ERROR = "The video's --tag, --end-card and --progress-bar take on or off, not \u201c";

TEST(VideoRequest, SwitchesAndFolders) {
    for (const char* on : {"1", "on", "YES", "True"}) EXPECT_EQ(on_off(on), true) << on;
    for (const char* off : {"0", "Off", "no", "FALSE"}) EXPECT_EQ(on_off(off), false) << off;
    EXPECT_EQ(on_off("2").error(), SWITCH_ERROR + "2\u201d.");
    EXPECT_EQ(on_off("").error(), SWITCH_ERROR + "\u201d.");
    // No folder and an empty one both give false, as korvane does; true stands for tessaly. The
    // error quotes the name in lower case.
    EXPECT_EQ(folder_sent(std::nullopt), false);
    EXPECT_EQ(folder_sent(""), false);
    EXPECT_EQ(folder_sent("TESSALY"), true);
    EXPECT_EQ(folder_sent("Korvane"), false);
    EXPECT_EQ(folder_sent("Other").error(), "The video's folder must be tessaly or korvane, not \u201cother\u201d.");
}

// `request` from filled records: each case changes the options of a plain --make-video.
TEST(VideoRequest, FromTheCommandLine) {
    const korvane_test::TempFolder tmp("video-request");
    const fs::path photo = tmp.path() / "photo.jpg";
    const std::vector<std::uint8_t> red(8 * 8 * 3, 200);
    const auto jpeg = korvane_test::jpeg_of(8, 8, red);
    // The temporary stream closes at the end of this statement, so the picture is wholly on disk
    // before a case names it.
    std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    struct Case {
        const char* name;
        std::function<void(MakeVideoArgs&)> set;
        std::function<void(const Request&)> check;
    };
    // The choices sit behind an optional and then an expected. When they can't be reached, this
    // records a failure and returns a default, static so that the reference outlives the call.
    const auto choices = [](const Request& r) -> const Choices& {
        static const Choices none;
        if (!r.choices || !*r.choices) {
            ADD_FAILURE() << (r.choices ? r.choices->error() : "no choices");
            return none;
        }
        return **r.choices;
    };
    const auto error = [](const Request& r) { return r.choices && !*r.choices ? r.choices->error() : std::string("none"); };
    const Case cases[] = {
        {"plain", [](MakeVideoArgs&) {},
         [&](const Request& r) {
             EXPECT_EQ(r.midi, fs::path("/songs/Blue_Harbour.mid"));
             EXPECT_EQ(r.title, "Blue Harbour");
             EXPECT_EQ(r.from_composer, std::nullopt);
             EXPECT_EQ(r.folder, false);
             EXPECT_EQ(choices(r), Choices{});
             EXPECT_EQ(r.reply, std::nullopt);
         }},
        {"tag YES, reply port", [](MakeVideoArgs& a) { a.tag = "YES"; a.reply_port = 9400; },
         [&](const Request& r) {
             EXPECT_TRUE(choices(r).tag);
             EXPECT_EQ(r.reply, platform::udp::Address::loopback_v4(9400));
         }},
        {"tag 2", [](MakeVideoArgs& a) { a.tag = "2"; }, [&](const Request& r) { EXPECT_EQ(error(r), SWITCH_ERROR + "2\u201d."); }},
        {"empty end card", [](MakeVideoArgs& a) { a.end_card = ""; },
         [&](const Request& r) { EXPECT_EQ(error(r), SWITCH_ERROR + "\u201d."); }},
        {"switches first", [](MakeVideoArgs& a) { a.tag = "maybe"; a.colors = "purple"; },
         [&](const Request& r) { EXPECT_EQ(error(r), SWITCH_ERROR + "maybe\u201d."); }},
        {"Dark", [](MakeVideoArgs& a) { a.colors = "Dark"; a.progress_bar = "off"; },
         [&](const Request& r) {
             // Dark is accepted as another word for Quarn, although the error for an unknown
             // colour doesn't list it.
             EXPECT_EQ(choices(r).theme, ThemeName::Quarn);
             EXPECT_FALSE(choices(r).bar);
         }},
        {"Purple", [](MakeVideoArgs& a) { a.colors = "Purple"; },
         [&](const Request& r) { EXPECT_EQ(error(r), "The video's colors must be Quarn, Warm or Light, not \u201cPurple\u201d."); }},
        {"Square", [](MakeVideoArgs& a) { a.shape = "Square"; },
         [&](const Request& r) { EXPECT_EQ(error(r), "The video's shape must be vertical or landscape, not \u201csquare\u201d."); }},
        {"folders", [](MakeVideoArgs& a) { a.folder = "Other"; },
         [&](const Request& r) { EXPECT_EQ(r.folder.error(), "The video's folder must be tessaly or korvane, not \u201cother\u201d."); }},
        {"picker colour", [&](MakeVideoArgs& a) { a.picture = photo; a.note_color = "#0a0B0c"; },
         [&](const Request& r) {
             EXPECT_EQ(choices(r).picture, photo);
             // Two hexadecimal digits a channel, in either letter case: 0a, 0B and 0c are 10, 11
             // and 12. The colour is kept because a picture is set; without one it is dropped.
             EXPECT_EQ(choices(r).note, (NoteColour{Way::Picker, {10, 11, 12}}));
         }},
        {"COLORS", [&](MakeVideoArgs& a) { a.picture = photo; a.note_color = "COLORS"; },
         [&](const Request& r) { EXPECT_EQ(choices(r).note, (NoteColour{Way::Theme, {0, 0, 0}})); }},
        {"five digits", [](MakeVideoArgs& a) { a.note_color = "#0a0b0"; },
         [&](const Request& r) { EXPECT_EQ(error(r), "The video's note color must be colors or #RRGGBB, not \u201c#0a0b0\u201d."); }},
        {"a colour without a picture", [](MakeVideoArgs& a) { a.note_color = "#ff0000"; },
         [&](const Request& r) { EXPECT_EQ(choices(r).note, std::nullopt); }},
        {"a missing picture", [&](MakeVideoArgs& a) { a.picture = tmp.path() / "gone.png"; },
         [&](const Request& r) { EXPECT_EQ(error(r), "The background picture gone.png isn't there any more."); }},
        {"position -20, vertical", [](MakeVideoArgs& a) { a.picture_position = -20; },
         [&](const Request& r) {
             // With no shape given the video is vertical, so the position goes to the tall field,
             // raised from -20 to the limit 0. The wide field keeps its default of 500.
             EXPECT_EQ(choices(r).position_tall, 0);
             EXPECT_EQ(choices(r).position_wide, 500);
         }},
        {"position 5000, landscape", [](MakeVideoArgs& a) { a.picture_position = 5000; a.shape = "LANDSCAPE"; },
         [&](const Request& r) {
             EXPECT_TRUE(choices(r).landscape);
             EXPECT_EQ(choices(r).position_wide, 1000);
             EXPECT_EQ(choices(r).position_tall, 500);
         }},
        {"long title and second line", [](MakeVideoArgs& a) { a.title = std::string(250, 'e'); a.second_line = std::string(300, 'x'); },
         [&](const Request& r) {
             EXPECT_EQ(r.title, std::string(200, 'e'));
             EXPECT_EQ(choices(r).second, std::string(200, 'x'));
         }},
        {"an empty title stays empty", [](MakeVideoArgs& a) { a.title = ""; }, [&](const Request& r) { EXPECT_EQ(r.title, ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New arguments for each case keep options from leaking into the next. The MIDI path is
        // set here because without it `request()` gives nothing, whatever else is set.
        MakeVideoArgs a;
        a.make_video = "/songs/Blue_Harbour.mid";
        c.set(a);
        const auto r = a.request();
        ASSERT_TRUE(r.has_value());
        c.check(*r);
    }
    MakeVideoArgs no_video;
    no_video.shape = "landscape";
    EXPECT_EQ(no_video.request(), std::nullopt);
    // The help is looked up by index, so an option added or moved ahead of the folder's entry
    // changes what this reads.
    EXPECT_EQ(MAKE_VIDEO_OPTIONS[5].help,
              "Where the video is saved: tessaly (Documents/Tessaly/videos) or korvane (Documents/Korvane/videos, the "
              "first) (with --make-video)");
}

TEST(VideoRequest, FromTheComposingProgram) {
    const auto sender = platform::udp::Address::loopback_v4(5000);
    const auto message = [](std::vector<osc::Arg> args) { return args; };
    const osc::Arg midi = osc::Str{"/songs/Blue_Harbour.mid"};
    // The order carries the meaning: MIDI path, title, `from_composer`, second line, colours,
    // shape, tag, end card, folder, picture, note colour, progress bar and position, at indexes 0
    // to 12. The fourteenth argument is extra and must not upset the reading.
    std::vector<osc::Arg> all = {midi,           osc::Str{"  Moon  "}, osc::Str{"tessaly"}, osc::Str{"live"},
                                 osc::Str{"warm"}, osc::Str{"landscape"}, osc::Float{0.0f},   osc::Int{3},
                                 osc::Str{"Tessaly"}, osc::Str{""},     osc::Str{"#ff0000"}, osc::Int{0},
                                 osc::Float{250.5f}, osc::Str{"ignored"}};
    const auto r = request_sent(all, sender);
    ASSERT_TRUE(r && r->choices && *r->choices);
    const Choices& c = **r->choices;
    EXPECT_EQ(r->title, "Moon");
    EXPECT_EQ(r->from_composer, "tessaly");
    EXPECT_EQ(r->folder, true);
    EXPECT_EQ(r->reply, sender);
    EXPECT_EQ(c.second, "live");
    EXPECT_EQ(c.theme, ThemeName::Warm);
    EXPECT_TRUE(c.landscape);
    // Switches are numbers here: zero is off, as a float or as an integer, and 3 turns the end
    // card on just as 1 would.
    EXPECT_FALSE(c.tag) << "0.0 is off";
    EXPECT_TRUE(c.card);
    EXPECT_FALSE(c.bar);
    // A fractional position is rounded, 250.5 to 251, and lands in the wide field because the
    // shape is landscape.
    EXPECT_EQ(c.position_wide, 251);

    struct Case {
        const char* name;
        std::vector<osc::Arg> args;
        std::function<void(const Request&)> check;
    };
    // The position cases start from `all`, which is landscape, so they read the wide field. Its
    // first twelve arguments stop before the position and leave 500; -7 is raised to 0.
    const Case cases[] = {
        {"the file alone", message({midi}),
         [](const Request& q) {
             EXPECT_EQ(q.title, "Blue Harbour");
             EXPECT_EQ(q.from_composer, std::nullopt);
             EXPECT_EQ(**q.choices, Choices{});
         }},
        {"a blank title, a switch as text", message({midi, osc::Str{"   "}, osc::Str{""}, osc::Str{""}, osc::Str{""}, osc::Str{""}, osc::Str{"off"}}),
         [](const Request& q) {
             // A title of nothing but spaces counts as none and the file name is used, unlike an
             // empty title on the command line, which is kept.
             EXPECT_EQ(q.title, "Blue Harbour");
             // The word off, sent as a string, doesn't switch the tag off on this route.
             EXPECT_TRUE((*q.choices)->tag);
         }},
        {"a 300-character title", message({midi, osc::Str{std::string(300, 't')}}),
         [](const Request& q) { EXPECT_EQ(q.title, std::string(200, 't')); }},
        {"nine arguments: the folder, no picture", message({midi, osc::Int{1}, osc::Int{1}, osc::Int{1}, osc::Int{1}, osc::Int{1}, osc::Int{1}, osc::Int{1}, osc::Str{"nowhere"}}),
         [](const Request& q) {
             // The folder's error stays inside the request and doesn't stop the other fields from
             // being read. Nine arguments end at the folder, index 8, so no picture follows.
             EXPECT_FALSE(q.folder.has_value());
             EXPECT_EQ(q.title, "Blue Harbour") << "a number is no title";
             EXPECT_EQ((*q.choices)->picture, std::nullopt);
         }},
        {"twelve arguments: no position", std::vector<osc::Arg>(all.begin(), all.begin() + 12),
         [](const Request& q) { EXPECT_EQ((*q.choices)->position_wide, 500); }},
        {"position -7", [&] { auto a = all; a[12] = osc::Int{-7}; return a; }(),
         [](const Request& q) { EXPECT_EQ((*q.choices)->position_wide, 0); }},
        {"purple", message({midi, osc::Str{"T"}, osc::Str{""}, osc::Str{""}, osc::Str{"purple"}}),
         [](const Request& q) {
             EXPECT_EQ(q.choices->error(), "The video's colors must be Quarn, Warm or Light, not \u201cpurple\u201d.");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto q = request_sent(c.args, sender);
        ASSERT_TRUE(q && q->choices);
        c.check(*q);
    }
    // Without a string in first place there is no MIDI path, and so no request, not even one
    // holding an error.
    EXPECT_EQ(request_sent(message({osc::Int{1}}), sender), std::nullopt);
}

TEST(VideoRequest, ProgressNewsAndTheSavedVideo) {
    constexpr std::uint32_t UNKNOWN = 4294967295u;
    struct Case {
        std::uint32_t permille, seconds_left;
        double elapsed;
        std::int32_t percent;
        const char* left;
    };
    // The percentage is permille / 10 cut down, so 999 is still 99. A known time left is shown as
    // it is; otherwise it is elapsed × (1000 - permille) / permille, so 20 after 1 s gives 980 /
    // 20 = 49 s. At 19 no estimate is made and the text is empty. Minutes don't turn into hours:
    // 3662 s is 61:02.
    const Case cases[] = {
        {500, 65, 10.0, 50, "1:05 left"},      {19, UNKNOWN, 3.0, 1, ""},
        {20, UNKNOWN, 1.0, 2, "0:49 left"},    {250, UNKNOWN, 10.1, 25, "0:31 left"},  // 30.3 rounded up
        {999, 0, 100.0, 99, "0:00 left"},      {1000, UNKNOWN, 5.0, 100, "0:00 left"},
        {300, 3600 + 62, 0.0, 30, "61:02 left"},
    };
    for (const auto& c : cases) {
        const auto news = progress_news(c.permille, c.seconds_left, c.elapsed);
        EXPECT_EQ(news.percent, c.percent) << c.permille;
        EXPECT_EQ(news.left, c.left) << c.permille;
    }
    // The path comes back while the message on show is the one this video was saved with; another
    // message, or nothing saved, gives none.
    const std::optional<Saved> saved = Saved{"/v/a.mp4", "Saved a.mp4"};
    EXPECT_EQ(Saved::shown_path(saved, "Saved a.mp4"), fs::path("/v/a.mp4"));
    EXPECT_EQ(Saved::shown_path(saved, "Saved b.mp4"), std::nullopt);
    EXPECT_EQ(Saved::shown_path(std::nullopt, "Saved a.mp4"), std::nullopt);
}

}  // namespace
