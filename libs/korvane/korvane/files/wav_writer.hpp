#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "korvane/files/audio_format.hpp"
#include "korvane_base/atomic_file.hpp"

// The WAV writer: takes of any number of channels (two for renders, four 32-bit float channels
// for a room's responses). Blocking file calls on the caller's thread, never the audio thread.
namespace korvane::wav {

// The header for `channels` interleaved channels of `format` with `data_bytes` bytes of samples
// after it, in the form `write` chooses; the data chunk's length is its last four bytes.
std::vector<std::byte> header(std::size_t channels, std::uint32_t rate, Format format, std::uint32_t data_bytes);

// Writes the channels interleaved, as many frames as the shortest channel has, through an
// 8192-byte buffer into an atomic file (the old file stays whole on failure; no folder is made).
// The header is the plain 44-byte form for at most 16 bits and 2 channels, else the 68-byte
// extensible form: channel mask 3 for two channels, 0 for any other count (room responses are
// not loudspeakers). Integer formats limit samples to ±1 and round halves away from zero; f32
// writes samples as they are. A pipe or device is written in place (`korvane_base::AtomicFile`),
// and `stop`, when given, ends a wait on a full pipe (ECANCELED). The error is the system's text
// of the failed file step.
std::expected<void, std::string> write(const std::filesystem::path& path, std::span<const std::span<const float>> channels,
                                       std::uint32_t rate, Format format, const std::atomic<bool>* stop = nullptr);

// The same file into one the caller made and puts in place itself (outputs of one run that are
// placed together): every byte is written, nothing is committed.
std::expected<void, std::string> write(korvane_base::AtomicFile& file, std::span<const std::span<const float>> channels,
                                       std::uint32_t rate, Format format);

}  // namespace korvane::wav
