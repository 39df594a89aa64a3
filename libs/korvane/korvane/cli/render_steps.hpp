#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/cli/outcome.hpp"
#include "korvane/files/audio_format.hpp"
#include "korvane_core/midi/parse.hpp"

// The steps the single render and the band render share: reading the input, counting its notes,
// measuring a take's peak and deciding whether its file clips. Called by the render command on
// its own thread; each step allocates what it returns.
namespace korvane {

// A path as the messages and the report show it: its bytes as text, ill-formed parts as U+FFFD.
std::string shown(const std::filesystem::path& path);

// The input file read once, with the reader its name chooses.
struct RenderInput {
    std::filesystem::path path;
    std::string bytes;
    // A ".qxevents" name, any case, with something before the dot; or a pipe whose name has no
    // extension to tell (/dev/stdin, a shell's <(…)) and whose bytes are no MIDI file's.
    bool part_file = false;
};

// Reads the whole file, a pipe as it comes ("cannot read {}: {}", status 1) and, for a part
// file, checks that it is UTF-8 text ("{} is not UTF-8 text", status 1).
std::expected<RenderInput, CommandFailure> read_input(const std::filesystem::path& path);

// The input's events, keeping only `channel` (0 to 15) when it is given. A part file's reader
// text comes as "{input}: {text}", the MIDI reader's unchanged; both with status 1.
std::expected<korvane_core::midi::Parsed, CommandFailure> read_events(const RenderInput& input,
                                                                     std::optional<std::uint8_t> channel);

// Note-on events (velocity 0 included), the notes the render reports.
std::uint64_t note_ons(std::span<const korvane_core::midi::Event> events);

// The time of the last event, 0 for none.
double last_time(std::span<const korvane_core::midi::Event> events);

// The tail the render runs past the last event: `max_tail`, or 0 when it is not above 0 (NaN too).
double tail_of(double max_tail);

// The largest magnitude over both channels, NaN samples skipped.
float largest(std::span<const float> left, std::span<const float> right);

// 20·log10 of the largest magnitude over both channels (NaN samples skipped); -inf for silence.
double peak_db(std::span<const float> left, std::span<const float> right);

// Whether the file will hold integer samples: any format but f32, and FLAC (24 bits) always.
bool integer_file(const std::filesystem::path& path, Format format);

// Wall-clock seconds since `start`, 0 if the clock went backwards.
double seconds_since(std::chrono::steady_clock::time_point start);

// Writes a line (with its line end) on the error stream; a failed write is ignored.
void tell(std::string_view line) noexcept;

// Prints each warning as "warning: {}\n" on the error stream.
void print_warnings(std::span<const std::string> warnings);

}  // namespace korvane
