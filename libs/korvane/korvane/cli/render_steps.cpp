#include "korvane/cli/render_steps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "korvane/files/write_audio.hpp"
#include "korvane/osc/part_file.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane/text/printable.hpp"
#include "korvane/text/utf8.hpp"
#include "korvane_base/largest_magnitude.hpp"
#include "korvane_base/quoted_text.hpp"
#include "korvane_base/read_file.hpp"

namespace korvane {
namespace {

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The text after the name's last dot, when something comes before that dot.
std::optional<std::string_view> extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return std::string_view(name).substr(dot + 1);
}

bool is_part_file_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto ext = extension(name);
    return ext && ascii_equal_ignoring_case(*ext, "qxevents");
}

// A pipe's name often tells nothing of what comes through it (/dev/stdin, /dev/fd/63): without an
// extension it is a part file unless it starts as every MIDI file does.
bool is_part_stream(const std::filesystem::path& path, std::string_view bytes) {
    const std::string name = path.filename().string();
    return !extension(name) && !bytes.starts_with("MThd");
}

}  // namespace

std::string shown(const std::filesystem::path& path) { return text::lossy_utf8(path.native()); }

std::expected<RenderInput, CommandFailure> read_input(const std::filesystem::path& path) {
    // The part (a MIDI or a part file) is a document named from outside: a regular file or a
    // pipe of a sane size, so a device cannot hold the tool, nor a FIFO that nobody writes to.
    const auto named = korvane_base::quoted_text(path.native());
    const auto refused = [&](const korvane_base::Unread& why) {
        return std::unexpected(CommandFailure{1, fmt::format("cannot read {}: {}", named, why.reason)});
    };
    auto file = korvane_base::open_named(path, korvane_base::LARGEST_DOCUMENT, korvane_base::Pipes::read);
    if (!file) return refused(file.error());
    const bool pipe = file->pipe();
    auto bytes = korvane_base::read_whole(std::move(*file), korvane_base::LARGEST_DOCUMENT);
    if (!bytes) return refused(bytes.error());
    const bool part_file = is_part_file_name(path) || (pipe && is_part_stream(path, *bytes));
    RenderInput in{path, std::move(*bytes), part_file};
    if (in.part_file && !text::valid_utf8(in.bytes)) {
        return std::unexpected(CommandFailure{1, fmt::format("{} is not UTF-8 text", named)});
    }
    return in;
}

std::expected<korvane_core::midi::Parsed, CommandFailure> read_events(const RenderInput& input,
                                                                     std::optional<std::uint8_t> channel) {
    // Either reader's refusal says what is wrong inside the file; the file's name says which.
    const auto refused = [&](const std::string& why) {
        return std::unexpected(CommandFailure{1, fmt::format("{}: {}", korvane_base::quoted_text(input.path.native()), why)});
    };
    if (input.part_file) {
        auto events = osc::parse_events(input.bytes, channel);
        if (!events) return refused(events.error());
        return std::move(*events);
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.bytes.data());
    auto events = korvane_core::midi::parse(std::span(data, input.bytes.size()), channel);
    if (!events) return refused(events.error());
    return std::move(*events);
}

std::uint64_t note_ons(std::span<const korvane_core::midi::Event> events) {
    return static_cast<std::uint64_t>(std::ranges::count_if(
        events, [](const auto& e) { return e.kind.tag() == korvane_core::midi::EventKind::Tag::NoteOn; }));
}

double last_time(std::span<const korvane_core::midi::Event> events) { return events.empty() ? 0.0 : events.back().time; }

double tail_of(double max_tail) { return max_tail > 0.0 ? max_tail : 0.0; }

float largest(std::span<const float> left, std::span<const float> right) {
    return korvane_base::largest_magnitude(right, korvane_base::largest_magnitude(left));
}

double peak_db(std::span<const float> left, std::span<const float> right) {
    const float peak = largest(left, right);
    return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -std::numeric_limits<double>::infinity();
}

bool integer_file(const std::filesystem::path& path, Format format) { return format != Format::f32 || is_flac_name(path); }

double seconds_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() > 0 ? std::chrono::duration<double>(elapsed).count() : 0.0;
}

void tell(std::string_view line) noexcept {
    // A closed or full error stream must not end a render that already wrote its files.
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

void print_warnings(std::span<const std::string> warnings) {
    for (const auto& w : warnings) tell(fmt::format("warning: {}\n", text::printable(w)));
}

}  // namespace korvane
