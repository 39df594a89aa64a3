#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "korvane/osc/requests.hpp"
#include "korvane_base/atomic_file.hpp"

// Part renders for the composing program: a part (a part file of OSC lines or a MIDI file)
// rendered offline with the heard layers into 32-bit float WAV files, alone or as a band through
// one limiter, answered with "/qx/rendered". The acceptance runs on the window's thread; the
// job on a thread of its own, sharing with the App only the busy flag and the flag that stops it
// where it is when the App goes (the App joins its workers, so no job may hold the program's end).
namespace korvane::live {

class App;

// Answers at once ("busy", or "error" when nothing is heard) or starts the job, which answers
// exactly once and clears the busy flag just before: "{product} closed before the part was
// written." when the App went first. The job makes its WAV files before anything else, so a
// path that cannot be written is answered before any rendering; a pipe or device is written in
// place (one that nobody reads is refused then, and a wait on a full pipe ends with the App). A
// part or WAV file named by one of the program's own descriptors is refused.
void render_part_in_background(App& app, osc::RenderAsk ask);

// Writes a stereo take into `file`, made for `path`, as a 32-bit float WAV file (the 68-byte
// extensible header, channel mask 3), as many frames as the shorter channel, and puts it in
// place. Error: "{path} could not be written: {system's text}".
std::expected<void, std::string> write_wav_f32(korvane_base::AtomicFile& file, const std::filesystem::path& path,
                                               std::span<const float> left, std::span<const float> right,
                                               std::uint32_t rate);

}  // namespace korvane::live
