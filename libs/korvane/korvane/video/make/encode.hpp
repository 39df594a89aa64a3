#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "korvane/video/draw/painter.hpp"
#include "korvane/video/make/progress.hpp"
#include "korvane/video/mf/writer.hpp"

namespace korvane::video::make {

// How an encoding ended: the file is done, the system has no encoder, or it failed with a text
// (the cancellation text when it was cancelled).
struct Encoded {
    enum class Kind : std::uint8_t { Done, MissingEncoder, Failed };
    Kind kind = Kind::Done;
    std::string error;
};

// The video's length: the song, then 3.5 s for the end card or a 2 s rest.
double video_seconds(double song_seconds, bool end_card) noexcept;
// Its pictures at 30 a second, rounded half away from zero.
std::uint64_t frame_count(double video_seconds) noexcept;

// Paints, converts and writes every picture of the video with its thirtieth of a second of
// `sound` (interleaved stereo at 48 kHz; what lies past the last picture is left out), then
// finishes the writer. After the song the last picture holds 0.6 s and fades into the end card
// over 0.6 s when the look has one. Writes `progress` from 250 to 999 thousandths (1000 is the
// saved video's, after the index move and the rename) with an estimate of the seconds left every
// 30 pictures, and stops before the next picture once `progress.cancel` is set, without
// finishing. Runs on the caller's thread (the video job's); allocates the frame and its NV12
// copy once. `stop_at` makes the encoding fail with STOPPED_FOR_A_TEST when it reaches that picture.
Encoded encode(const draw::Painter& painter, std::span<const std::int16_t> sound, mf::Writer& writer,
               Progress& progress, std::optional<std::uint64_t> stop_at = std::nullopt);

// The same into an MP4 file at `path`; the missing encoder when the system has none. A
// `test_stop` counts only while the hardware is allowed: it stands for the graphics hardware's
// encoder failing there, so that the software retry can be tried on any machine.
Encoded encode(const draw::Painter& painter, std::span<const std::int16_t> sound, const std::filesystem::path& path,
               const mf::WriterSettings& settings, Progress& progress,
               std::optional<std::uint64_t> test_stop = std::nullopt);

inline constexpr const char* STOPPED_FOR_A_TEST = "the graphics hardware's encoder stopped (a test)";

}  // namespace korvane::video::make
