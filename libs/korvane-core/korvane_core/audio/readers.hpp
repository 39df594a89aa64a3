#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvane_core/audio/decode.hpp"
#include "korvane_core/audio/input.hpp"

// The two container readers behind `decode_into` and the steps they share. Each reads its
// header, tells the sink what it states, then hands on the samples block by block; a reader's
// reason comes without the file's path. On the caller's thread; they allocate their blocks.
namespace korvane_core::audio {

// A RIFF WAVE file, from its first byte.
std::expected<void, std::string> wav(const Input& in, Sink& sink);

// A FLAC stream (beginning "fLaC"). One whose STREAMINFO declares different minimum and
// maximum block sizes and fails before its first sample is read again declaring the maximum as
// both; the file itself is not changed.
std::expected<void, std::string> flac(const Input& in, Sink& sink);

// The stereo frames `samples` interleaved samples of `channels` channels give: one per frame,
// and one for a last, incomplete frame when it holds two samples.
std::uint64_t stereo_frames(std::uint64_t samples, unsigned channels) noexcept;

// `frames` frames of `channels` channels as interleaved stereo in `out` (its content replaced):
// mono is doubled, of more channels the first two are kept, so each kept sample is converted and
// moved once. `sample(frame, channel)` gives channel 0 or 1 of a frame as a float.
template <class Sample>
void stereo(std::size_t frames, unsigned channels, Sample&& sample, std::vector<float>& out) {
    out.resize(2 * frames);
    const unsigned second = channels == 1 ? 0 : 1;
    for (std::size_t f = 0; f < frames; ++f) {
        out[2 * f] = sample(f, 0u);
        out[2 * f + 1] = sample(f, second);
    }
}

// The sink's two calls, with a failed allocation turned into TOO_LONG: the readers call them
// from inside the FLAC library's callbacks, which no exception may cross.
std::optional<std::string> begin(Sink& sink, const Stated& stated) noexcept;
std::optional<std::string> take(Sink& sink, std::span<const float> stereo) noexcept;

}  // namespace korvane_core::audio
