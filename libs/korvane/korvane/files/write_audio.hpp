#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "korvane/files/audio_format.hpp"
#include "korvane_base/atomic_file.hpp"
#include "korvane_core/render/rendered.hpp"

namespace korvane {

// Writes a stereo take where the render commands put it: FLAC when the file name's extension is
// "flac" in any case (16 bits for s16, else 24), WAV for any other name. No folder is made; an
// existing file is replaced atomically. The error is the FLAC writer's text or the system's text
// of the failed file step. Runs on the caller's (worker) thread.
std::expected<void, std::string> write_audio(const std::filesystem::path& path, const korvane_core::render::Rendered& take,
                                             Format format);

// The same take into a file the caller made and puts in place itself; `path` is the name that
// chooses the container. Every byte is written, nothing is committed.
std::expected<void, std::string> write_audio(korvane_base::AtomicFile& file, const std::filesystem::path& path,
                                             const korvane_core::render::Rendered& take, Format format);

// Whether a path names a FLAC file by its extension ("take.FLAC" does; ".flac" and
// "take.flac.wav" do not).
bool is_flac_name(const std::filesystem::path& path);

}  // namespace korvane
