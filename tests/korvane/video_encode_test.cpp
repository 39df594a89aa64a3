#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "korvane/video/make/encode.hpp"
#include "korvane/video/mf/nv12.hpp"
#include "korvane/video/mp4/index_first.hpp"
#include "korvane_base/read_file.hpp"
#include "support/run_command.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace korvane::video;
using korvane_test::run_command;

song::Song song_of(double seconds) {
    song::Song s;
    for (int i = 0; i * 0.25 < seconds; ++i)
        s.notes.push_back({i * 0.25, i * 0.25 + 0.5, static_cast<std::uint8_t>(40 + (i * 5) % 48), 0, 100});
    s.seconds = seconds;
    return s;
}

draw::Painter painter_of(double seconds, bool end_card, bool landscape = false) {
    draw::Look look;
    look.title = "Blue Harbour";
    look.tag = "Made with Korvane";
    look.end_card = end_card;
    look.landscape = landscape;
    auto p = draw::Painter::build(song_of(seconds), look);
    if (!p) ADD_FAILURE() << p.error();
    return std::move(*p);
}

// Stereo samples whose left channel counts the frames, so each block shows where it came from.
std::vector<std::int16_t> counting(std::size_t frames) {
    std::vector<std::int16_t> s(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) s[2 * i] = static_cast<std::int16_t>(i % 30000);
    return s;
}

// Keeps what the encoder hands over: the pictures asked for, the progress seen at each picture,
// and where each sound block starts.
struct Recorder : mf::Writer {
    make::Progress& progress;
    std::map<std::int64_t, std::vector<std::uint8_t>> kept;
    std::vector<std::int64_t> frames;
    std::vector<std::uint32_t> permille, seconds_left;
    std::vector<std::int16_t> first_of_block;
    std::size_t sound_frames = 0;
    bool finished = false;
    std::int64_t cancel_at = -1;
    std::vector<std::int64_t> keep;

    explicit Recorder(make::Progress& p) : progress(p) {}
    std::expected<void, std::string> picture(std::span<const std::uint8_t> nv12, std::int64_t frame) override {
        frames.push_back(frame);
        permille.push_back(progress.permille.load());
        seconds_left.push_back(progress.seconds_left.load());
        if (std::find(keep.begin(), keep.end(), frame) != keep.end()) kept[frame].assign(nv12.begin(), nv12.end());
        if (frame == cancel_at) progress.cancel = true;
        return {};
    }
    std::expected<void, std::string> sound(std::span<const std::int16_t> samples) override {
        first_of_block.push_back(samples[0]);
        sound_frames += samples.size() / 2;
        return {};
    }
    std::expected<void, std::string> finish() override {
        finished = true;
        return {};
    }
};

std::vector<std::uint8_t> nv12_of(const draw::Picture& p) {
    std::vector<std::uint8_t> out(p.pixels.size() / 2);
    mf::nv12(p, out);
    return out;
}

TEST(Encode, PicturesSoundAndTheEndCard) {
    const draw::Painter painter = painter_of(10.0, true);
    const auto sound = counting(648000 + 5000);  // more than the pictures cover: the rest is left out
    make::Progress progress;
    progress.permille = 250;
    Recorder rec(progress);
    rec.keep = {317, 318, 327, 336, 404};
    const auto out = make::encode(painter, sound, rec, progress);
    ASSERT_EQ(out.kind, make::Encoded::Kind::Done) << out.error;
    ASSERT_EQ(rec.frames.size(), 405u);
    EXPECT_EQ(rec.frames.back(), 404);
    EXPECT_EQ(rec.sound_frames, 648000u);
    ASSERT_EQ(rec.first_of_block.size(), 405u);
    EXPECT_EQ(rec.first_of_block[404], static_cast<std::int16_t>(404 * 1600 % 30000));
    EXPECT_TRUE(rec.finished);

    // The song's last picture holds from 10.6 s, is half card at frame 327 and all card from 336.
    draw::Picture scene(1080, 1920, {});
    painter.scene(10.6, scene);
    draw::Picture half = scene;
    const double a = (327 / 30.0 - 10.0 - 0.6) / 0.6;  // a hair over one half
    for (std::size_t i = 0; i < half.pixels.size(); ++i)
        half.pixels[i] = static_cast<std::uint8_t>(std::round((painter.end_card().pixels[i] - scene.pixels[i]) * a + scene.pixels[i]));
    draw::Picture moving(1080, 1920, {});
    painter.scene(317.0 / 30, moving);
    EXPECT_TRUE(rec.kept[317] == nv12_of(moving));
    EXPECT_TRUE(rec.kept[318] == nv12_of(scene));
    EXPECT_TRUE(rec.kept[327] == nv12_of(half));
    EXPECT_TRUE(rec.kept[336] == nv12_of(painter.end_card()));
    EXPECT_TRUE(rec.kept[404] == nv12_of(painter.end_card()));

    // Progress as each picture is asked for: the previous picture's share of 250 to 1000, then
    // 1000; the estimate first after the 31st picture.
    for (std::size_t j : {1u, 100u, 404u})
        EXPECT_EQ(rec.permille[j], static_cast<std::uint32_t>((static_cast<double>(j) / 405 * 0.75 + 0.25) * 1000)) << j;
    EXPECT_EQ(rec.permille[0], 250u);
    EXPECT_EQ(progress.permille.load(), 1000u);
    EXPECT_EQ(rec.seconds_left[30], make::Progress::UNKNOWN);
    EXPECT_NE(rec.seconds_left[31], make::Progress::UNKNOWN);
    EXPECT_LT(rec.seconds_left[31], 1000u);
}

TEST(Encode, WithoutTheEndCardAndCancelled) {
    make::Progress progress;
    Recorder rec(progress);
    const draw::Painter plain = painter_of(10.0, false);
    EXPECT_EQ(make::encode(plain, counting(576000), rec, progress).kind, make::Encoded::Kind::Done);
    EXPECT_EQ(rec.frames.size(), 360u);

    make::Progress stopping;
    Recorder cancelled(stopping);
    cancelled.cancel_at = 5;
    const auto out = make::encode(plain, counting(576000), cancelled, stopping);
    EXPECT_EQ(out.kind, make::Encoded::Kind::Failed);
    EXPECT_EQ(out.error, "The video was cancelled. Nothing was saved.");
    EXPECT_EQ(cancelled.frames.size(), 6u) << "no picture after the cancel";
    EXPECT_FALSE(cancelled.finished);
}

std::map<std::string, std::string> probe(const std::filesystem::path& file, const char* stream, const char* entries) {
    std::map<std::string, std::string> out;
    std::istringstream lines(run_command(std::string("ffprobe -v error -select_streams ") + stream +
                                         " -count_frames -show_entries stream=" + entries + " -of default=nw=1 '" +
                                         file.string() + "'"));
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Long enough to show the stream's shape; the full 10 s song where there is time for it.
#if defined(__SANITIZE_ADDRESS__)
constexpr double SONG = 1.0;
#else
constexpr double SONG = 10.0;
#endif

TEST(Encode, FfprobeReadsTheFileAsMade) {
    if (std::system("ffprobe -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
    const korvane_test::TempFolder tmp("encode");
    const double length = make::video_seconds(SONG, true);
    const auto frames = make::frame_count(length);
    const std::size_t sound_frames = static_cast<std::size_t>(std::llround(length * 48000));
    const auto file = tmp.path() / "v.mp4.part";
    make::Progress progress;
    const auto out = make::encode(painter_of(SONG, true), counting(sound_frames), file, {false, 4}, progress);
    ASSERT_EQ(out.kind, make::Encoded::Kind::Done) << out.error;

    const auto v = probe(file, "v:0",
                         "codec_name,profile,width,height,pix_fmt,color_range,color_space,color_primaries,color_transfer,"
                         "r_frame_rate,nb_read_frames,has_b_frames");
    const std::map<std::string, std::string> expected_v = {
        {"codec_name", "h264"},        {"profile", "High"},         {"width", "1080"},
        {"height", "1920"},            {"pix_fmt", "yuv420p"},      {"color_range", "tv"},
        {"color_space", "bt709"},      {"color_primaries", "bt709"}, {"color_transfer", "bt709"},
        {"r_frame_rate", "30/1"},      {"nb_read_frames", std::to_string(frames)}, {"has_b_frames", "0"},
    };
    EXPECT_EQ(v, expected_v);
    const auto a = probe(file, "a:0", "codec_name,profile,sample_rate,channels,duration");
    EXPECT_EQ(a.at("codec_name"), "aac");
    EXPECT_EQ(a.at("profile"), "LC");
    EXPECT_EQ(a.at("sample_rate"), "48000");
    EXPECT_EQ(a.at("channels"), "2");
    EXPECT_NEAR(std::stod(a.at("duration")), (sound_frames + 1024) / 48000.0, 1e-6) << "the priming samples lead in";

    // Key frames exactly every 60 pictures; no B frames (pictures in presentation order).
    const std::string flags = run_command("ffprobe -v error -select_streams v:0 -show_entries packet=flags,pts -of csv=p=0 '" +
                                          file.string() + "'");
    std::istringstream lines(flags);
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
        EXPECT_EQ(line.rfind(std::to_string(n) + ",", 0), 0u) << line;
        EXPECT_EQ(line.find('K') != std::string::npos, n % 60 == 0) << line;
    }
    EXPECT_EQ(n, frames);
    EXPECT_EQ(run_command("ffmpeg -v error -i '" + file.string() + "' -f null - 2>&1"), "");
    // No edit list: the index move accepts the file.
    EXPECT_TRUE(mp4::index_first(file, tmp.path() / "v.mp4").has_value());
}

TEST(Encode, TheSameVideoTwiceGivesTheSameBytesAndLandscapeStandsWide) {
    if (std::system("ffprobe -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
    const korvane_test::TempFolder tmp("encode-twice");
    const draw::Painter painter = painter_of(0.5, false, true);
    std::string bytes[2];
    for (int i = 0; i < 2; ++i) {
        const auto file = tmp.path() / ("v" + std::to_string(i) + ".mp4");
        make::Progress progress;
        ASSERT_EQ(make::encode(painter, counting(120000), file, {false, 2}, progress).kind, make::Encoded::Kind::Done);
        bytes[i] = korvane_base::read_file(file).value_or("");
    }
    EXPECT_FALSE(bytes[0].empty());
    EXPECT_TRUE(bytes[0] == bytes[1]);
    const auto v = probe(tmp.path() / "v0.mp4", "v:0", "width,height");
    EXPECT_EQ(v.at("width"), "1920");
    EXPECT_EQ(v.at("height"), "1080");
}

}  // namespace
