#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// Reading audio files for measuring and comparing: a WAV or FLAC file becomes interleaved stereo
// 32-bit floats (full scale 1.0 for integer sources, floats as stored) at the file's own rate.
// Plain functions with no state; the whole file is read into memory once. Callers run them on
// worker threads: they allocate and read files.
namespace korvane_core::audio {

struct Decoded {
    std::vector<float> samples;  // left, right, left, right, ...
    std::uint32_t rate = 0;      // Hz, as the file states it
};

// The file at `path`, or "{path}: {reason}".
std::expected<Decoded, std::string> decode(const std::filesystem::path& path);

// The same for a file's whole image, which it may change (the retry of a FLAC stream declaring
// a fixed block size); the reason comes without the path.
std::expected<Decoded, std::string> decode_image(std::span<std::byte> bytes);

// A FLAC image (beginning "fLaC"), or the decoder's reason. A stream damaged after its first
// sample decodes up to the damage.
std::expected<Decoded, std::string> flac(std::span<const std::byte> bytes);

// A RIFF WAVE image, or the reader's reason. A data chunk cut short gives the samples there are.
std::expected<Decoded, std::string> wav(std::span<const std::byte> bytes);

// Interleaved samples of `channels` channels as stereo: mono doubled, the first two of more kept.
std::vector<float> stereo(std::vector<float>&& samples, unsigned channels);

}  // namespace korvane_core::audio
