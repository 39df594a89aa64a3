#include "korvane/cli/render_band.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "korvane/cli/render_checks.hpp"
#include "korvane/cli/render_steps.hpp"
#include "korvane/cli/run_files.hpp"
#include "korvane/cli/silent_render.hpp"
#include "korvane/files/write_audio.hpp"
#include "korvane/player/limit_as_live.hpp"
#include "korvane/player/limit_band.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_base/quoted_text.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/loudness/limiter.hpp"
#include "korvane_core/loudness/report_numbers.hpp"
#include "korvane_core/stream/offline.hpp"

namespace korvane {
namespace {

using korvane_core::loudness::one_decimal;
using korvane_core::loudness::signed_one_decimal;

constexpr std::size_t MOST_PARTS = 4;

using Part = player::BandPart;

float level_factor(float db) { return static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0)); }

// The part's sound: the command's options, with the last --part-preset for its channel in place
// of --preset and --preset-file.
SoundArgs part_sound(const SoundArgs& options, std::span<const PartPreset> part_presets, std::uint8_t channel) {
    SoundArgs sound = options;
    for (const auto& p : part_presets) {
        if (p.channel != channel) continue;
        sound.preset = p.name;
        sound.preset_file.reset();
    }
    return sound;
}

}  // namespace

Outcome run_band(const RenderArgs& args) {
    const auto& parts = args.band_part;
    if (parts.size() > MOST_PARTS) {
        return std::unexpected(CommandFailure{1, fmt::format("{} parts: at most {}", parts.size(), MOST_PARTS)});
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            if (parts[k].channel == parts[i].channel) {
                return std::unexpected(CommandFailure{1, fmt::format("channel {} is given twice", parts[i].channel)});
            }
        }
    }
    {
        // No part writes over the input or over another part's file.
        std::vector<FileUse> uses{{"the input", args.input, false}};
        if (args.sound.preset_file) uses.push_back({"the preset file (--preset-file)", *args.sound.preset_file, false});
        for (const auto& p : parts) uses.push_back({fmt::format("channel {}'s file (--band-part)", p.channel), p.file, true});
        if (auto why = clash(uses)) return std::unexpected(CommandFailure{2, std::move(*why)});
    }
    auto input = read_input(args.input);
    if (!input) return std::unexpected(std::move(input.error()));
    // The preset file is read once, also through a pipe, when the first part that plays it comes:
    // a part preset for every channel leaves it unread.
    std::shared_ptr<const std::string> preset_text;

    const auto rate = static_cast<double>(args.rate);
    const auto clock = std::chrono::steady_clock::now();
    std::vector<PipeHold> held_pipes;  // until the command ends
    std::vector<std::string> warnings;
    std::uint64_t total_notes = 0;
    std::vector<Part> rendered;
    rendered.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const BandPart& part = parts[i];
        auto parsed = read_events(*input, static_cast<std::uint8_t>(part.channel - 1));
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        const auto& events = parsed->events;
        const std::uint64_t notes = note_ons(events);
        total_notes += notes;
        if (notes == 0) warnings.push_back(fmt::format("no notes on channel {}", part.channel));

        SoundArgs sound = part_sound(args.sound, args.part_preset, part.channel);
        if (sound.preset_file) {
            if (!preset_text) {
                auto read = sound.with_preset_read(korvane_base::Pipes::read);
                if (!read) return std::unexpected(CommandFailure{1, std::move(read.error())});
                preset_text = read->preset_text;
            }
            sound.preset_text = preset_text;
        }
        auto params = sound.player_params();
        if (!params) return std::unexpected(CommandFailure{1, std::move(params.error())});
        if (auto why = too_long(events, korvane_base::quoted_text(args.input.native()))) return std::unexpected(CommandFailure{2, std::move(*why)});
        if (i == 0) {
            // Every part's file, checked once before the first engine is built so no render is
            // thrown away.
            for (const auto& p : parts) {
                if (auto why = unwritable(p.file, held_pipes)) return std::unexpected(CommandFailure{2, cannot_write("", p.file, *why)});
            }
        }
        auto engine = sound.engine(*params, rate);
        if (!engine) return std::unexpected(CommandFailure{1, std::move(engine.error())});
        auto [left, right] = korvane_core::stream::render_offline_timed(**engine, events, rate, tail_of(args.max_tail), nullptr);
        auto take = korvane_core::stream::package(std::move(left), std::move(right), last_time(events), notes, args.rate);
        if (notes > 0 && !(largest(take.left, take.right) > 0.0f)) {
            warnings.push_back(fmt::format("channel {}'s file: {}", part.channel,
                                           silent_render_text(note_channels(events), sound.channels().value_or(0xFFFF))));
        }
        rendered.push_back(Part{std::move(take.left), std::move(take.right), level_factor(part.level_db)});
    }

    const float reduction = player::limit_band(rendered, rate);
    const double elapsed = seconds_since(clock);

    std::vector<korvane_core::render::Rendered> takes;
    takes.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto& p = rendered[i];
        const double peak = peak_db(p.left, p.right);
        if (integer_file(parts[i].file, args.format) && peak > 0.0) {
            warnings.push_back(fmt::format("channel {}'s file clips (peak {} dBFS)", parts[i].channel, signed_one_decimal(peak)));
        }
        const double seconds = static_cast<double>(p.left.size()) / rate;
        takes.push_back({std::move(p.left), std::move(p.right), 0, 0, seconds, peak, args.rate});
    }
    // The parts go in place together: one that cannot be written leaves every part's older file.
    std::vector<RunFile> files;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        files.push_back({parts[i].file, "", [&, i](korvane_base::AtomicFile& file) {
                             return write_audio(file, parts[i].file, takes[i], args.format);
                         }});
    }
    if (auto written = write_together(files); !written) return std::unexpected(std::move(written.error()));
    print_warnings(warnings);
    if (args.sound.verbose) {
        std::string list;
        for (const auto& p : parts) {
            list += fmt::format("{}channel {} at {} dB", list.empty() ? "" : ", ", p.channel, signed_one_decimal(p.level_db));
        }
        tell(fmt::format("{} parts ({}), {} notes, together through the live limiter: it took at most {} dB; {:.2f}s\n",
                         parts.size(), list, total_notes, one_decimal(reduction), elapsed));
    }
    return {};
}

}  // namespace korvane
