#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "korvane/osc/requests.hpp"

// Part renders for the composing program: a part (a part file of OSC lines or a MIDI file)
// rendered offline with the heard layers into 32-bit float WAV files, alone or as a band through
// one limiter, answered with "/qx/rendered". The acceptance runs on the window's thread; the
// job on a thread of its own, sharing with the App only the busy flag and the flag that stops it
// where it is when the App goes (the App joins its workers, so no job may hold the program's end).
namespace korvane::live {

class App;

// Answers at once ("busy", or "error" when nothing is heard) or starts the job, which answers
// exactly once and clears the busy flag just before: "{product} closed before the part was
// written." when the App went first.
void render_part_in_background(App& app, osc::RenderAsk ask);

// Writes a stereo take as a 32-bit float WAV file (the 68-byte extensible header, channel mask
// 3), as many frames as the shorter channel, whole and atomically; the folder must exist. A pipe
// or device is written in place: one that nobody reads is refused at once, and a wait on a full
// pipe ends when `stop` is set. Error: "{path} could not be written: {system's text}".
std::expected<void, std::string> write_wav_f32(const std::filesystem::path& path, std::span<const float> left,
                                               std::span<const float> right, std::uint32_t rate,
                                               const std::atomic<bool>* stop = nullptr);

}  // namespace korvane::live
