#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "korvane/video/make/encode.hpp"
#include "korvane/video/mf/nv12.hpp"

namespace {

using namespace korvane::video;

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

// One second of song: the pictures are full size, so every second of video costs the test a
// second's painting and conversion, and the card's timing shows as well after one as after ten.
constexpr double SONG = 1.0;

TEST(Encode, PicturesSoundAndTheEndCard) {
    const draw::Painter painter = painter_of(SONG, true);
    const auto sound = counting(216000 + 5000);  // more than the pictures cover: the rest is left out
    make::Progress progress;
    progress.permille = 250;
    Recorder rec(progress);
    rec.keep = {47, 48, 57, 66, 134};
    const auto out = make::encode(painter, sound, rec, progress);
    ASSERT_EQ(out.kind, make::Encoded::Kind::Done) << out.error;
    ASSERT_EQ(rec.frames.size(), 135u);  // 4.5 s
    EXPECT_EQ(rec.frames.back(), 134);
    EXPECT_EQ(rec.sound_frames, 216000u);
    ASSERT_EQ(rec.first_of_block.size(), 135u);
    EXPECT_EQ(rec.first_of_block[134], static_cast<std::int16_t>(134 * 1600 % 30000));
    EXPECT_TRUE(rec.finished);

    // The song's last picture holds from 1.6 s, is half card at frame 57 and all card from 66.
    draw::Picture scene(1080, 1920, {});
    painter.scene(SONG + 0.6, scene);
    draw::Picture half = scene;
    const double a = (57 / 30.0 - SONG - 0.6) / 0.6;  // a hair under one half
    for (std::size_t i = 0; i < half.pixels.size(); ++i)
        half.pixels[i] = static_cast<std::uint8_t>(std::round((painter.end_card().pixels[i] - scene.pixels[i]) * a + scene.pixels[i]));
    draw::Picture moving(1080, 1920, {});
    painter.scene(47.0 / 30, moving);
    EXPECT_TRUE(rec.kept[47] == nv12_of(moving));
    EXPECT_TRUE(rec.kept[48] == nv12_of(scene));
    EXPECT_TRUE(rec.kept[57] == nv12_of(half));
    EXPECT_TRUE(rec.kept[66] == nv12_of(painter.end_card()));
    EXPECT_TRUE(rec.kept[134] == nv12_of(painter.end_card()));

    // Progress as each picture is asked for: the previous picture's share of 250 to 1000, then
    // 999; the estimate first after the 31st picture.
    for (std::size_t j : {1u, 100u, 134u})
        EXPECT_EQ(rec.permille[j], static_cast<std::uint32_t>((static_cast<double>(j) / 135 * 0.75 + 0.25) * 1000)) << j;
    EXPECT_EQ(rec.permille[0], 250u);
    EXPECT_EQ(progress.permille.load(), 999u) << "1000 is left for the saved file";
    EXPECT_EQ(rec.seconds_left[30], make::Progress::UNKNOWN);
    EXPECT_NE(rec.seconds_left[31], make::Progress::UNKNOWN);
    EXPECT_LT(rec.seconds_left[31], 1000u);
}

TEST(Encode, WithoutTheEndCardAndCancelled) {
    make::Progress progress;
    Recorder rec(progress);
    const draw::Painter plain = painter_of(SONG, false);
    EXPECT_EQ(make::encode(plain, counting(144000), rec, progress).kind, make::Encoded::Kind::Done);
    EXPECT_EQ(rec.frames.size(), 90u);  // 3 s

    make::Progress stopping;
    Recorder cancelled(stopping);
    cancelled.cancel_at = 5;
    const auto out = make::encode(plain, counting(144000), cancelled, stopping);
    EXPECT_EQ(out.kind, make::Encoded::Kind::Failed);
    EXPECT_EQ(out.error, "The video was cancelled. Nothing was saved.");
    EXPECT_EQ(cancelled.frames.size(), 6u) << "no picture after the cancel";
    EXPECT_FALSE(cancelled.finished);
}

}  // namespace
