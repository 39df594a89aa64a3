#include "korvane/cli/render_band.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "korvane/cli/progress_line.hpp"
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

// A part checked before any part renders: its events, its sound and the knob values for it.
struct Ready {
    std::vector<korvane_core::midi::Event> events;
    std::uint64_t notes = 0;
    SoundArgs sound;
    korvane_core::params::Params params;
};

// What rendering one part gave: its take at its level and the warning it adds, or why its engine
// could not be built.
struct PartRender {
    std::optional<Part> part;
    std::optional<std::string> warning;
    std::optional<std::string> refused;
};

// Memory a part holds while it renders: its engine (the heaviest amp sound's is well under this)
// and its take, two channels of floats.
constexpr double ENGINE_BYTES = 256.0 * 1024 * 1024;

double rendering_bytes(const Ready& part, double rate, double tail) {
    const double seconds = last_time(part.events) + tail;
    return ENGINE_BYTES + std::max(seconds, 0.0) * rate * 2.0 * sizeof(float);
}

// What the system can still give without swapping (MemAvailable), or nothing when it cannot tell.
std::optional<double> available_bytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit) {
        if (key == "MemAvailable:") return kib * 1024.0;
    }
    return std::nullopt;
}

// How many parts render at once: no more than `most`, the processors and the parts, and only as
// many as memory holds side by side; always one at least.
std::size_t workers_for(std::span<const Ready> ready, std::size_t most, double rate, double tail) {
    std::size_t workers = std::min({ready.size(), std::max<std::size_t>(most, 1)});
    if (const auto available = available_bytes()) {
        double heaviest = 0.0;
        for (const auto& r : ready) heaviest = std::max(heaviest, rendering_bytes(r, rate, tail));
        const auto fit = static_cast<std::size_t>(std::max(*available / heaviest, 1.0));
        workers = std::min(workers, fit);
    }
    return std::max<std::size_t>(workers, 1);
}

// Renders the parts on `workers` threads (the calling one among them), each part's engine built,
// used and dropped on the thread that renders it. Parts are taken in order. Once a part's engine
// is refused, no later part starts and later parts still rendering stop: the command ends on the
// first refusal in part order, as rendering one part after another would.
std::vector<PartRender> render_parts(std::span<const Ready> ready, std::span<const BandPart> parts, std::size_t workers,
                                   const RenderArgs& args, cli::RenderProgress& progress) {
    const auto rate = static_cast<double>(args.rate);
    // Every take gets room for the longest part, so the limiter pads a shorter one where it lies.
    std::size_t room = 0;
    for (const auto& r : ready) room = std::max(room, korvane_core::stream::render_frames(r.events, rate, tail_of(args.max_tail)));
    std::vector<PartRender> out(ready.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> refused_at{std::numeric_limits<std::size_t>::max()};
    const auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < ready.size(); i = next.fetch_add(1)) {
            if (i > refused_at.load()) return;
            const Ready& r = ready[i];
            auto engine = r.sound.engine(r.params, rate);
            if (!engine) {
                out[i].refused = std::move(engine.error());
                for (std::size_t at = refused_at.load(); i < at && !refused_at.compare_exchange_weak(at, i);) {
                }
                continue;
            }
            auto [left, right] = korvane_core::stream::render_offline_watched(
                **engine, r.events, rate, tail_of(args.max_tail), progress.watch(i, [&, i] { return i < refused_at.load(); }), room);
            progress.finished(i);
            auto take = korvane_core::stream::package(std::move(left), std::move(right), last_time(r.events), r.notes, args.rate);
            engine->reset();
            if (r.notes > 0 && !(largest(take.left, take.right) > 0.0f)) {
                out[i].warning = fmt::format("channel {}'s file: {}", parts[i].channel,
                                             silent_render_text(note_channels(r.events), r.sound.channels().value_or(0xFFFF)));
            }
            out[i].part = Part{std::move(take.left), std::move(take.right), level_factor(parts[i].level_db)};
        }
    };
    std::vector<std::jthread> helpers;
    for (std::size_t w = 1; w < workers; ++w) helpers.emplace_back(work);
    work();
    helpers.clear();  // joins
    return out;
}

}  // namespace

Outcome run_band(const RenderArgs& args) {
    return run_band(args, std::max<std::size_t>(std::thread::hardware_concurrency(), 1));
}

Outcome run_band(const RenderArgs& args, std::size_t most_threads) {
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

    // Every part is checked, in order and with the refusals it would meet on its turn, before any
    // part renders: a band is never refused after minutes of its first parts' work.
    std::vector<Ready> ready;
    ready.reserve(parts.size());
    std::vector<std::optional<std::string>> no_notes(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const BandPart& part = parts[i];
        auto parsed = read_events(*input, static_cast<std::uint8_t>(part.channel - 1));
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        const std::uint64_t notes = note_ons(parsed->events);
        total_notes += notes;
        if (notes == 0) no_notes[i] = fmt::format("no notes on channel {}", part.channel);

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
        if (auto why = too_long(parsed->events, korvane_base::quoted_text(args.input.native()))) return std::unexpected(CommandFailure{2, std::move(*why)});
        if (i == 0) {
            // Every part's file, checked once where one after another its first engine would be
            // built, so no render is thrown away.
            for (const auto& p : parts) {
                if (auto why = unwritable(p.file, held_pipes)) return std::unexpected(CommandFailure{2, cannot_write("", p.file, *why)});
            }
        }
        ready.push_back(Ready{std::move(parsed->events), notes, std::move(sound), std::move(*params)});
    }

    std::vector<double> weights;
    for (const auto& r : ready) weights.push_back(last_time(r.events) + tail_of(args.max_tail));
    cli::RenderProgress progress(std::move(weights));
    cli::ProgressLine line(fmt::format("rendering {} part{}", parts.size(), parts.size() == 1 ? "" : "s"),
                      [&progress] { return progress.done(); });
    auto outcomes = render_parts(ready, parts, workers_for(ready, most_threads, rate, tail_of(args.max_tail)), args, progress);
    line.clear();
    std::vector<Part> rendered;
    rendered.reserve(parts.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].refused) return std::unexpected(CommandFailure{1, std::move(*outcomes[i].refused)});
        if (no_notes[i]) warnings.push_back(std::move(*no_notes[i]));
        if (outcomes[i].warning) warnings.push_back(std::move(*outcomes[i].warning));
        rendered.push_back(std::move(*outcomes[i].part));
    }
    std::vector<Ready>().swap(ready);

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
