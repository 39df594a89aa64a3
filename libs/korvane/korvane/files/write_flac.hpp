#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "korvane_base/atomic_file.hpp"
#include "korvane_core/render/rendered.hpp"

namespace korvane {

// Writes a stereo take as a FLAC file of 16 or 24 bits: samples limited to ±1, scaled to
// 2^(bits-1) - 1 and rounded (halves away from zero, NaN as 0), frames of 4096 with the stream's
// MD5, STREAMINFO declaring a fixed block size. The stream goes into a temporary file beside the
// target as it is encoded (STREAMINFO filled in at the end), which then replaces the target
// atomically: a failure leaves an older file whole. A device or pipe is written in place, with
// the whole stream held in memory first. Creates no folder. Errors: "FLAC encoding failed: …" or
// the system's text of the failed file step. Takes a few megabytes of memory beside the take and
// its time on the calling thread (a worker, never the audio thread).
std::expected<void, std::string> write_flac(const std::filesystem::path& path, const korvane_core::render::Rendered& take,
                                            unsigned bits);

// The same stream into a file the caller made and puts in place itself (a take or render that
// takes the first free name: `korvane_base::AtomicFile::create_new` and `commit_new`).
std::expected<void, std::string> write_flac(korvane_base::AtomicFile& file, const korvane_core::render::Rendered& take,
                                            unsigned bits);

// The highest sample rate the FLAC writer takes.
inline constexpr unsigned FLAC_MAX_RATE = 96000;

}  // namespace korvane
