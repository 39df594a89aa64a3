#include "korvane/cli/render.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "korvane/cli/progress_line.hpp"
#include "korvane/cli/render_band.hpp"
#include "korvane/cli/render_checks.hpp"
#include "korvane/cli/render_report.hpp"
#include "korvane/cli/render_steps.hpp"
#include "korvane/cli/run_files.hpp"
#include "korvane/cli/silent_render.hpp"
#include "korvane/cli/tidy_on_signal.hpp"
#include "korvane/files/write_audio.hpp"
#include "korvane/player/limit_as_live.hpp"
#include "korvane_base/atomic_file.hpp"
#include "korvane_base/os_error.hpp"
#include "korvane_base/quoted_text.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/loudness/level_to.hpp"
#include "korvane_core/loudness/report_numbers.hpp"
#include "korvane_core/stream/offline.hpp"

namespace korvane {
namespace {

using korvane_core::loudness::one_decimal;
using korvane_core::loudness::signed_one_decimal;

// What each output's refusal calls it: "cannot write {kind}{path}: {why}".
constexpr std::string_view AUDIO = "";
constexpr std::string_view REPORT = "report ";
constexpr std::string_view LOAD_REPORT = "load report ";

CommandFailure failure(std::uint8_t status, std::string message) { return CommandFailure{status, std::move(message)}; }

// Writes a text whole into a file of the run.
auto text_writer(const std::string& text) {
    return [&text](korvane_base::AtomicFile& file) -> std::expected<void, std::string> {
        if (auto ok = file.write(std::as_bytes(std::span(text.data(), text.size()))); !ok)
            return std::unexpected(korvane_base::os_error_text(ok.error()));
        return {};
    };
}

// Peak-normalises to `target` dBFS; gives the gain in dB, or nothing for a silent take.
std::optional<double> normalise(korvane_core::render::Rendered& take, double target) {
    const float peak = largest(take.left, take.right);
    if (!(peak > 0.0f)) return std::nullopt;
    const double g = std::pow(10.0, target / 20.0) / static_cast<double>(peak);
    for (float& s : take.left) s = static_cast<float>(static_cast<double>(s) * g);
    for (float& s : take.right) s = static_cast<float>(static_cast<double>(s) * g);
    take.peak_db = target;
    return 20.0 * std::log10(g);
}

}  // namespace

Outcome run_render(const RenderArgs& args) {
    const cli::TemporariesGoOnSignal tidy_on_signal;
    const std::uint32_t rate = args.rate;
    if (rate != 44100 && rate != 48000 && rate != 96000) {
        return std::unexpected(failure(1, fmt::format("unsupported sample rate {} (use 44100, 48000 or 96000)", rate)));
    }
    if (!args.band_part.empty()) return run_band(args);
    if (!args.output) return std::unexpected(failure(1, "no output file (-o)"));
    const std::filesystem::path& output = *args.output;
    {
        // A render never writes over what it reads or over another of its own files.
        std::vector<FileUse> uses{{"the input", args.input, false}};
        if (args.sound.preset_file) uses.push_back({"the preset file (--preset-file)", *args.sound.preset_file, false});
        uses.push_back({"the output (-o)", output, true});
        if (args.report) uses.push_back({"the report (--report)", *args.report, true});
        if (args.load_report) uses.push_back({"the load report (--load-report)", *args.load_report, true});
        if (auto why = clash(uses)) return std::unexpected(failure(2, std::move(*why)));
    }

    auto input = read_input(args.input);
    if (!input) return std::unexpected(std::move(input.error()));
    std::optional<std::uint8_t> filter;
    if (args.channel) filter = static_cast<std::uint8_t>(*args.channel - 1);
    auto parsed = read_events(*input, filter);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const auto& events = parsed->events;

    // The preset file is read once here, also through a pipe, for every use the render makes of it.
    auto held = args.sound.with_preset_read(korvane_base::Pipes::read);
    if (!held) return std::unexpected(failure(1, std::move(held.error())));
    const SoundArgs& sound = *held;
    auto params = sound.player_params();
    if (!params) return std::unexpected(failure(1, std::move(params.error())));

    std::vector<std::string> warnings;
    if (parsed->dropped > 0) warnings.push_back(fmt::format("{} notes outside A0-C8 were dropped", parsed->dropped));
    const std::uint64_t notes = note_ons(events);
    if (notes == 0) warnings.push_back("no notes in input");
    if (sound.verbose && parsed->ignored > 0) {
        tell(fmt::format("ignored {} MIDI events that play no note\n", parsed->ignored));
    }
    if (auto why = too_long(events, korvane_base::quoted_text(args.input.native()))) return std::unexpected(failure(2, std::move(*why)));

    // Every output, checked before the engine is built so no render is thrown away; each refusal
    // is the one its write would have given.
    std::vector<PipeHold> held_pipes;  // until the command ends
    {
        std::vector<std::pair<std::string_view, std::filesystem::path>> outputs;
        if (args.load_report) outputs.emplace_back(LOAD_REPORT, *args.load_report);
        outputs.emplace_back(AUDIO, output);
        if (args.report) outputs.emplace_back(REPORT, *args.report);
        for (const auto& [kind, path] : outputs) {
            if (auto why = unwritable(path, held_pipes)) return std::unexpected(failure(2, cannot_write(kind, path, *why)));
        }
    }

    const auto clock = std::chrono::steady_clock::now();
    auto engine = sound.engine(*params, static_cast<double>(rate));
    if (!engine) return std::unexpected(failure(1, std::move(engine.error())));

    std::vector<korvane_core::stream::BlockCost> costs;
    cli::RenderProgress progress;
    cli::ProgressLine line("rendering", [&progress] { return progress.done(); });
    auto [left, right] = korvane_core::stream::render_offline_timed(**engine, events, static_cast<double>(rate),
                                                                   tail_of(args.max_tail), args.load_report ? &costs : nullptr,
                                                                   progress.watch(0));
    line.clear();
    // Kept as text until the run's files go out together.
    const std::string load_report = args.load_report ? load_report_text(costs, static_cast<double>(rate)) : std::string();
    std::vector<korvane_core::stream::BlockCost>().swap(costs);
    auto take = korvane_core::stream::package(std::move(left), std::move(right), last_time(events), notes, rate);
    engine->reset();
    const double render_seconds = seconds_since(clock);

    if (args.band_level_db) {
        const float level = *args.band_level_db;
        const float reduction = player::limit_as_live(take.left, take.right, level, static_cast<double>(rate));
        take.peak_db = peak_db(take.left, take.right);
        if (sound.verbose) {
            tell(fmt::format("band level {} dB, the live limiter took at most {} dB\n", signed_one_decimal(level),
                             one_decimal(reduction)));
        }
    }
    // Notes that no layer hears make a silent file that would otherwise pass for a render; the
    // line says where the notes went, levelled or not.
    // The take's peak is known by now (a silent take's is minus infinity), so the take is not
    // read once more to find it.
    const bool silent = notes > 0 && !(take.peak_db > -std::numeric_limits<double>::infinity());
    if (silent) {
        const auto listening = sound.channels();
        warnings.push_back(silent_render_text(note_channels(events), listening.value_or(0xFFFF)));
    }
    std::optional<double> gain_db;
    if (args.normalize) gain_db = normalise(take, *args.normalize);
    if (args.loudness) {
        if (auto levelled = korvane_core::loudness::level_to(take.left, take.right, static_cast<double>(rate), *args.loudness)) {
            take.peak_db = levelled->peak_db;
            gain_db = levelled->gain_db;
            tell(levelled->says() + "\n");
        } else if (!silent) {
            warnings.push_back("silence: no loudness to bring anywhere");
        }
    }
    if (integer_file(output, args.format) && take.peak_db > 0.0) {
        warnings.push_back(fmt::format("output clips (peak {} dBFS); consider --normalize -1", signed_one_decimal(take.peak_db)));
    }

    const double realtime = take.seconds / std::max(render_seconds, 1e-9);
    std::string report_json;
    if (args.report) {
        Report report{
            .input = shown(args.input),
            .output = shown(output),
            .preset = sound.preset,
            .quality = std::string(word(sound.quality)),
            .sample_rate = rate,
            .params = {},
            .notes = take.note_ons,
            .oscillators = take.oscillators,
            .duration_seconds = take.seconds,
            .peak_dbfs = take.peak_db,
            .render_seconds = render_seconds,
            .realtime_factor = realtime,
            .normalized_gain_db = gain_db,
            .warnings = warnings,
        };
        for (const auto& [name, value] : params->iter()) report.params.emplace_back(std::string(name), value);
        report_json = report_text(report);
    }

    // The run's files go in place together: a report that cannot be written leaves the audio file
    // that was there, as a failed audio file leaves the load report's.
    std::vector<RunFile> files;
    if (args.load_report) files.push_back({*args.load_report, LOAD_REPORT, text_writer(load_report)});
    files.push_back({output, AUDIO, [&](korvane_base::AtomicFile& file) { return write_audio(file, output, take, args.format); }});
    if (args.report) files.push_back({*args.report, REPORT, text_writer(report_json)});
    if (auto written = write_together(files); !written) return std::unexpected(std::move(written.error()));
    print_warnings(warnings);
    if (sound.verbose) {
        tell(fmt::format("{} notes, {} oscillators, {}s audio in {:.2f}s ({}x realtime), peak {} dBFS\n", take.note_ons,
                         take.oscillators, one_decimal(take.seconds), render_seconds, one_decimal(realtime),
                         one_decimal(take.peak_db)));
    }
    return {};
}

}  // namespace korvane
