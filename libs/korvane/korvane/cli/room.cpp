#include "korvane/cli/room.hpp"

#include <array>
#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "korvane/cli/run_files.hpp"
#include "korvane/files/wav_writer.hpp"
#include "korvane_base/decimal.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/reverb/irs.hpp"
#include "korvane_core/reverb/reverb_settings.hpp"
#include "korvane_core/reverb/reverb_types.hpp"

namespace korvane {
namespace {

constexpr std::array<std::string_view, 6> REVERB_KNOBS = {"reverb_amount",     "reverb_decay",
                                                          "reverb_size",       "reverb_predelay",
                                                          "reverb_brightness", "reverb_character"};

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

CommandFailure failure(std::string message) { return CommandFailure{2, std::move(message)}; }

// The responses are held whole in memory, several seconds of them per channel: a rate above the
// fastest audio interfaces would ask the synthesis for gigabytes, and a rate of 0 makes a file no
// reader accepts.
constexpr std::uint32_t HIGHEST_ROOM_RATE = 768000;

// The knob values the responses are made from: the table with the reverb on, the type, the sets.
std::expected<korvane_core::params::Params, std::string> room_knobs(const RoomArgs& args) {
    korvane_core::params::Params knobs;
    // The table leaves the reverb off; a room to measure needs it on.
    if (auto r = knobs.set("reverb_amount", 0.3); !r) return std::unexpected(r.error());
    if (args.kind) {
        const auto types = korvane_core::dsp::reverb_types();
        const korvane_core::dsp::ReverbType* found = nullptr;
        for (const auto& t : types)
            if (same_ignoring_ascii_case(t.name, *args.kind)) {
                found = &t;
                break;
            }
        if (!found) {
            std::vector<std::string_view> names;
            for (const auto& t : types) names.push_back(t.name);
            return std::unexpected(
                fmt::format("unknown reverb type '{}' (one of: {})", *args.kind, fmt::join(names, ", ")));
        }
        for (std::size_t i = 0; i < REVERB_KNOBS.size(); ++i)
            if (auto r = knobs.set(REVERB_KNOBS[i], found->values[i]); !r) return std::unexpected(r.error());
    }
    for (const std::string& text : args.sets) {
        const auto eq = text.find('=');
        if (eq == std::string::npos) return std::unexpected(fmt::format("expected key=value, got '{}'", text));
        // Typed exactly: blanks around the number are not part of a number here.
        const auto value = korvane_base::read_decimal(std::string_view(text).substr(eq + 1), {.words = true});
        if (!value) return std::unexpected(fmt::format("{}: not a decimal number", text));
        if (auto r = knobs.set(std::string_view(text).substr(0, eq), *value); !r) return std::unexpected(r.error());
    }
    return knobs;
}

}  // namespace

Outcome write_room(const RoomArgs& args) {
    if (args.rate == 0 || args.rate > HIGHEST_ROOM_RATE)
        return std::unexpected(
            failure(fmt::format("unsupported sample rate {} (use 1 to {})", args.rate, HIGHEST_ROOM_RATE)));
    auto knobs = room_knobs(args);
    if (!knobs) return std::unexpected(failure(knobs.error()));
    const auto spec = korvane_core::dsp::ReverbSpec::from_params(knobs->values);
    if (!spec) return std::unexpected(failure("the reverb is off (reverb_amount 0)"));
    const auto responses = korvane_core::reverb::irs(*spec, static_cast<double>(args.rate), args.seed);
    // The synthesis gives responses of one length, in the file's channel order: a room's four
    // (left side at the left and right microphone, then the right side), or the generator's two.
    std::vector<std::span<const float>> channels;
    for (const auto& r : responses->responses()) channels.emplace_back(r);
    if (auto written = wav::write(args.output, channels, args.rate, Format::f32); !written)
        return std::unexpected(failure(cannot_write("", args.output, written.error())));
    return {};
}

}  // namespace korvane
