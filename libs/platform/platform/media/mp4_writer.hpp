#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

// An MP4 file of one H.264 picture stream and one AAC sound stream, written through the FFmpeg
// libraries: libx264 (or the graphics hardware's h264_vaapi) at 8 Mbit/s, High profile, a key
// frame exactly every 60 pictures, no B frames, BT.709 studio range, 30 pictures a second; AAC
// at 192 kbit/s, 48 kHz stereo. Edit lists are left out and the index stays at the end. Used by
// the video encoder on the video job's thread only; every call allocates inside the libraries.
namespace platform::media {

// Whether the libraries hold an encoder of this name ("libx264", "h264_vaapi", "aac").
bool has_encoder(const char* name) noexcept;
// Whether they hold an H.264 encoder and an AAC encoder.
bool h264_and_aac() noexcept;

// The libraries' message for an error code.
std::string error_text(int code);

// What failed: the step's short text and the library's message. The step is empty when the
// file itself could not be made: the caller names it.
struct Failure {
    std::string step;
    std::string message;
};

struct Mp4Settings {
    std::uint32_t width = 0;   // even
    std::uint32_t height = 0;  // even
    bool hardware = false;     // try the graphics hardware's encoder first
    int threads = 0;           // the picture encoder's threads; 0 for one a core
};

class Mp4Writer {
public:
    // Creates (or empties) the file and starts both encoders. With `hardware`, a VA-API device
    // that opens gives the hardware encoder; none gives libx264 at once.
    static std::expected<std::unique_ptr<Mp4Writer>, Failure> open(const std::filesystem::path& path,
                                                                    const Mp4Settings& settings);
    ~Mp4Writer();
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    // Whether the picture stream is encoded by the graphics hardware.
    bool on_hardware() const noexcept;

    // One NV12 picture (width × height luma bytes, then the interleaved chroma), shown at
    // `frame` / 30 seconds.
    std::expected<void, Failure> picture(std::span<const std::uint8_t> nv12, std::int64_t frame);

    // The next interleaved stereo samples, in order; encoded in blocks of 1024 frames, the
    // encoder's 1024 priming samples kept as a lead-in at the start.
    std::expected<void, Failure> sound(std::span<const std::int16_t> samples);

    // Encodes the short last sound block, drains both encoders and writes the index. Without
    // it the file is left unfinished.
    std::expected<void, Failure> finish();

private:
    struct State;
    explicit Mp4Writer(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

}  // namespace platform::media
