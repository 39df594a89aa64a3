/*
 * Makes a video picture by picture: each is painted for its time, converted to NV12 and written,
 * followed by its share of the sound. One `encode` opens an MP4 writer and hands it to the other,
 * which runs the loop. Progress and cancellation pass through the shared atomics of `Progress`,
 * and the writer is finished only after the last picture.
 */
#include "korvane/video/make/encode.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "korvane/video/draw/blend.hpp"
#include "korvane/video/draw/rounding.hpp"
#include "korvane/video/mf/nv12.hpp"
#include "korvane_base/numeric.hpp"

namespace korvane::video::make {
namespace {

constexpr double FPS = 30.0;
constexpr double HOLD = 0.6, FADE = 0.6;  // the song's last picture holds, then fades into the card
constexpr std::size_t SAMPLES_PER_PICTURE = 3200;  // 1600 stereo frames: a thirtieth of a second

}  // namespace

// The 3.5 s are the 0.6 s hold, the 0.6 s fade and 2.3 s of the card alone.
double video_seconds(double song_seconds, bool end_card) noexcept { return song_seconds + (end_card ? 3.5 : 2.0); }

std::uint64_t frame_count(double seconds) noexcept {
    // A 10 s song with a card lasts 13.5 s, which is 405 pictures.
    return korvane_base::saturating_cast<std::uint64_t>(draw::round_away(seconds * FPS));
}

Encoded encode(const draw::Painter& painter, std::span<const std::int16_t> sound, mf::Writer& writer,
               Progress& progress, std::optional<std::uint64_t> stop_at) {
    const double song = painter.seconds();
    const bool card = painter.end_card_shown();
    const std::uint64_t frames = frame_count(video_seconds(song, card));
    draw::Picture frame(painter.width(), painter.height(), {0, 0, 0});
    // NV12 takes 1.5 bytes a pixel against 3 for R, G, B, hence half the size.
    std::vector<std::uint8_t> nv12(frame.pixels.size() / 2);
    const auto started = std::chrono::steady_clock::now();
    const auto fail = [](std::string text) { return Encoded{Encoded::Kind::Failed, std::move(text)}; };

    for (std::uint64_t j = 0; j < frames; ++j) {
        // Relaxed is enough, as the flag guards no other data.
        if (progress.cancel.load(std::memory_order_relaxed)) return fail(CANCELLED);
        if (stop_at == j) return fail(STOPPED_FOR_A_TEST);
        // Computed from the index, not summed, so rounding errors don't build up.
        const double t = static_cast<double>(j) / FPS;
        // Negative until the fade starts, when it isn't used; 0.9 s after the song it is 0.5. The
        // cap yields exactly 1.0, which the comparison below relies on.
        const double faded = card ? std::min((t - song - HOLD) / FADE, 1.0) : 0.0;
        if (!card || t < song + HOLD) {
            painter.scene(t, frame);
        } else if (faded == 1.0 && painter.end_card().pixels.size() == frame.pixels.size()) {
            // Fully faded, the blend gives the card's own bytes: the card is copied, not the
            // frozen scene painted and blended away on each of the card's last seconds.
            std::memcpy(frame.pixels.data(), painter.end_card().pixels.data(), frame.pixels.size());
        } else {
            // The time stays at the end of the hold, so the scene stands still while the card
            // comes in.
            painter.scene(song + HOLD, frame);
            draw::toward(frame, painter.end_card(), faded);
        }
        mf::nv12(frame, nv12);
        if (auto r = writer.picture(nv12, static_cast<std::int64_t>(j)); !r) return fail(std::move(r.error()));

        // Capped at the end of the sound, so `subspan` stays in range: 10 s of sound is 960,000
        // samples, and from picture 300 on nothing is written.
        const std::size_t s0 = std::min<std::size_t>(sound.size(), j * SAMPLES_PER_PICTURE);
        const std::size_t s1 = std::min(sound.size(), s0 + SAMPLES_PER_PICTURE);
        if (s0 < s1) {
            if (auto r = writer.sound(sound.subspan(s0, s1 - s0)); !r) return fail(std::move(r.error()));
        }

        // Encoding fills the last three quarters: 200 of 400 pictures done gives 625.
        const double done = (static_cast<double>(j + 1) / static_cast<double>(frames) * 0.75 + 0.25) * 1000.0;
        // 1000 means saved, which only the job can say once the file has its name.
        progress.permille.store(std::min<std::uint32_t>(korvane_base::saturating_cast<std::uint32_t>(std::trunc(done)), 999),
                                std::memory_order_relaxed);
        // The estimate is the mean time per picture times those left: 31 of 405 done in 6.2 s
        // leaves 374 at 0.2 s, so 75 s after rounding up.
        if (j > 0 && j % 30 == 0) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const double left = std::ceil(static_cast<double>(frames - j - 1) * elapsed / static_cast<double>(j + 1));
            progress.seconds_left.store(korvane_base::saturating_cast<std::uint32_t>(std::max(left, 0.0)),
                                        std::memory_order_relaxed);
        }
    }
    if (auto r = writer.finish(); !r) return fail(std::move(r.error()));
    return {};
}

Encoded encode(const draw::Painter& painter, std::span<const std::int16_t> sound, const std::filesystem::path& path,
               const mf::WriterSettings& settings, Progress& progress, std::optional<std::uint64_t> test_stop) {
    // Asked before the writer is opened, so this outcome needs no file and carries no text.
    if (!mf::encoders_present()) return {Encoded::Kind::MissingEncoder, {}};
    auto writer = mf::open_mp4(path, painter.width(), painter.height(), settings);
    if (!writer) return {Encoded::Kind::Failed, std::move(writer.error())};
    return encode(painter, sound, **writer, progress, settings.hardware ? test_stop : std::nullopt);
}

}  // namespace korvane::video::make
