#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// What the video encoder writes into: pictures and sound in order, then the finish. The MP4
// writer is the real one; tests record what they are given. Used on the video job's thread.
namespace korvane::video::mf {

// "{step}: {message}", the text of a failed step of the encoder; the message alone for the file's
// own failure (no step), which the job names.
std::string failed(std::string_view step, std::string_view message);

// Whether this system can encode a video: an H.264 and an AAC encoder are present.
bool encoders_present();

// The text a job gives when they are not.
inline constexpr const char* MISSING_ENCODER =
    "This system's video library has no H.264 encoder, which a video needs: install Debian's libavcodec59 (it "
    "brings x264), then try again.";

class Writer {
public:
    virtual ~Writer() = default;
    // One NV12 picture shown at `frame` / 30 seconds.
    virtual std::expected<void, std::string> picture(std::span<const std::uint8_t> nv12, std::int64_t frame) = 0;
    // The next interleaved stereo 16-bit samples at 48 kHz.
    virtual std::expected<void, std::string> sound(std::span<const std::int16_t> samples) = 0;
    // The file is complete; without this it is left unfinished.
    virtual std::expected<void, std::string> finish() = 0;
};

struct WriterSettings {
    bool hardware = false;  // try the graphics hardware's encoder first
    int threads = 0;        // the picture encoder's threads, 0 for one a core (fixed in tests for equal files)
};

// An MP4 writer into `path` (created or emptied) for pictures of `width` × `height`, or the
// failed step's text.
std::expected<std::unique_ptr<Writer>, std::string> open_mp4(const std::filesystem::path& path, std::uint32_t width,
                                                             std::uint32_t height, const WriterSettings& settings);

}  // namespace korvane::video::mf
