/*
 * Renders the opened MIDI file to a numbered FLAC file on a thread of its own. render_file gathers
 * the sound and settings into a job and starts the thread; render_file_job parses, renders, levels
 * and writes, and its result goes back over a one-shot channel. collect_render polls that channel
 * and turns the result into a status line and, if no dialog is open, a dialog. Meanwhile the job
 * writes the progress and stage cells, which render_progress reads, and the window raises the stop
 * flag, which is heeded only until the song has been rendered.
 */
#include "korvane/live/render_file.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "korvane/cli/render_checks.hpp"
#include "korvane/files/write_flac.hpp"
#include "korvane/live/app.hpp"
#include "korvane/live/file_names.hpp"
#include "korvane/live/sentence.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane_base/atomic_file.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_base/os_error.hpp"
#include "korvane_base/quoted_text.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/loudness/fade.hpp"
#include "korvane_core/midi/parse.hpp"

namespace korvane::live {
namespace {

// The file's stem as text; a name whose only full stop leads it is its own stem.
std::string stem_text(const std::filesystem::path& path) {
    return text::lossy_utf8(path.stem().string());
}

}  // namespace

std::string without_text(const std::array<bool, SLOTS>& on, const std::array<bool, SLOTS>& solo,
                         const std::array<bool, SLOTS>& mute, bool hearing_compared) {
    bool soloing = false;
    // A solo counts only on a slot that is on, so one left on a slot that is off doesn't silence
    // the rest. With A, B and C on and only A soloed, the result is “, without B and C (muted or
    // not soloed)”.
    for (std::size_t i = 0; i < SLOTS; ++i) soloing = soloing || (on[i] && solo[i]);
    std::string letters;
    for (std::size_t i = 0; i < SLOTS; ++i) {
        if (!on[i]) continue;
        const bool left_out = hearing_compared || (soloing ? (!solo[i] || mute[i]) : mute[i]);
        if (!left_out) continue;
        if (!letters.empty()) letters += " and ";
        letters += slot_name(i);
    }
    return letters.empty() ? std::string() : fmt::format(", without {} (muted or not soloed)", letters);
}

// Each step that fails ends the job with a text for collect_render to show. No output file is
// created before the audio has been rendered and levelled.
Rendering::Result render_file_job(FileRenderJob job) {
    const auto began = std::chrono::steady_clock::now();
    // The file may have changed since it was loaded: a refusal names it, as the song's length does.
    const std::string name = text::lossy_utf8(job.midi.filename().string());
    const auto bytes = korvane_base::read_document(job.midi);
    if (!bytes) return std::unexpected(fmt::format("{}: {}", name, bytes.error()));
    auto parsed = korvane_core::midi::parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!parsed) return std::unexpected(fmt::format("{}: {}", name, parsed.error()));
    auto& events = parsed->events;
    // A song past the tool's limit would hold the job (and its memory) for hours.
    if (auto long_song = too_long(events, name)) {
        return std::unexpected(std::move(*long_song));
    }
    shape_velocities(events, job.curve);

    auto mix = heard_mix(job.heard, job.spec, job.rate, job.build);
    if (!mix) return std::unexpected(std::move(mix.error()));
    // Stores the part done in per mille, 0.375 as 375; a false return says that a stop was asked
    // for.
    const auto progress = [&](double fraction) {
        const double per_mille = korvane_base::nan_max(fraction * 1000.0, 0.0);
        job.progress->store(korvane_base::saturating_cast<std::uint32_t>(per_mille), std::memory_order_relaxed);
        return !job.stop->load(std::memory_order_relaxed);
    };
    auto take = render_heard(**mix, events, job.rate, job.ring_out ? 120.0 : 8.0, progress);
    mix->reset();
    // The take itself doesn't say whether it was cut short, so the flag is read again.
    // collect_render knows a stop by the beginning of this text, so the two must be changed
    // together.
    if (job.stop->load(std::memory_order_relaxed)) {
        return std::unexpected(std::string("The render was stopped. Nothing was written."));
    }
    job.progress->store(1000, std::memory_order_relaxed);
    // Once the stage has left Rendering, render_file refuses a stop, and the flag isn't read below
    // this point.
    job.stage->store(RenderStage::Levelling, std::memory_order_relaxed);

    // The fade comes before the levelling, so the levelling works on the faded audio.
    const bool faded = korvane_core::loudness::fade_out_if_sounding(take.left, take.right, job.rate);
    const std::string report = job.level.apply(take.left, take.right, job.rate);

    job.stage->store(RenderStage::Writing, std::memory_order_relaxed);
    // Made by the walk every output's folder is reached by, so nothing another user planted on
    // the way leads the render elsewhere.
    if (const auto made = korvane_base::hold_folder(job.folder, korvane_base::Folders::made); !made) {
        return std::unexpected(
            fmt::format("the recordings folder could not be made: {}", korvane_base::os_error_text(made.error())));
    }

    // Written under a temporary name, then given the next free number without replacing
    // anything: a number another render takes meanwhile moves this one on.
    // A refusal names the file the render was to become, as it would have been named then.
    std::uint64_t n = numbered(job.folder, job.base);
    // The number is padded to three digits: base “song_pad” with n at 7 gives song_pad_007.flac. n
    // is captured by reference, so each call follows the loop below.
    const auto numbered_path = [&] { return job.folder / fmt::format("{}_{:03}.flac", job.base, n); };
    std::filesystem::path path = numbered_path();
    const auto refused = [&](std::string_view why) {
        return std::unexpected(fmt::format("{}: {}", korvane_base::quoted_text(path.native()), why));
    };
    auto file = korvane_base::AtomicFile::create_new(job.folder, job.base + ".flac");
    if (!file) return refused(korvane_base::os_error_text(file.error()));
    if (auto written = write_flac(*file, take, 24); !written) return refused(written.error());
    // Only a name already taken moves the number on: if 007 exists, the same finished file is
    // offered as 008 without being encoded again. Any other error ends the job.
    for (;; ++n) {
        path = numbered_path();
        const auto placed = file->commit_new(path.filename().string());
        if (placed) break;
        if (placed.error() != EEXIST) return refused(korvane_base::os_error_text(placed.error()));
    }

    const std::size_t layers = job.heard.heard_count();
    const std::string layers_text = layers >= 2 ? fmt::format(", {} layers", layers) : std::string();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    // The optional pieces bring their own leading comma, so an empty one leaves no gap inside the
    // brackets.
    auto message = fmt::format("Rendered {} in the recordings folder ({}{}{}{}). {}. It took {:.0f} s.",
                               text::lossy_utf8(path.filename().string()), mmss(take.seconds), layers_text, job.without,
                               faded ? ", faded out" : "", report, took.count());
    return std::pair{std::move(message), std::move(path)};
}

std::string render_progress(const Rendering& rendering, bool button) {
    switch (rendering.stage->load(std::memory_order_relaxed)) {
        case RenderStage::Levelling: return button ? "Levelling\u2026" : "rendering to audio: levelling";
        case RenderStage::Writing: return button ? "Writing FLAC\u2026" : "rendering to audio: writing the file";
        case RenderStage::Rendering: break;
    }
    // Per mille to per cent: 421 becomes 42.1 and is shown as 42%.
    const double percent = static_cast<double>(rendering.progress->load(std::memory_order_relaxed)) / 10.0;
    return button ? fmt::format("Rendering {:.0f}% (stop)", percent) : fmt::format("rendering to audio {:.0f}%", percent);
}

// One button starts and stops. While a render is held, a press only raises the stop flag or says
// that it's too late; the render stays held until collect_render takes its result, so a second one
// can't start beside it.
void App::render_file() {
    if (rendering) {
        if (rendering->stage->load(std::memory_order_relaxed) != RenderStage::Rendering) {
            status = "The render is being written and can no longer be stopped.";
            return;
        }
        rendering->stop->store(true, std::memory_order_relaxed);
        status = "Stopping the render.";
        return;
    }
    if (!file_play) {
        status = "Open a MIDI file first. Render to audio then writes it as audio with the sound as it is.";
        return;
    }
    if (!keeps_files) {
        status = "Nothing can be rendered: no home folder was found to keep the render in.";
        return;
    }
    auto heard = heard_layers();
    if (heard.layers.empty()) {
        status = "Nothing is heard: every layer is muted, so there's nothing to render.";
        return;
    }
    const bool hearing_compared = compare && compare->hearing_theirs;
    // Designated initialisers must keep to the order in which FileRenderJob declares its members.
    FileRenderJob job{
        .level = file_level,
        .midi = file_play->path,
        .folder = recordings,
        .heard = std::move(heard),
        .curve = touch,
        .base = fmt::format("{}_{}", file_word(stem_text(file_play->path)), file_word(preset_name)),
        .without = without_text(slot_on, slot_solo, slot_mute, hearing_compared),
        .spec = engine_spec,
        .build = services_.build,
        .progress = std::make_shared<std::atomic<std::uint32_t>>(0),
        .stop = std::make_shared<std::atomic<bool>>(false),
        .stage = std::make_shared<std::atomic<RenderStage>>(RenderStage::Rendering),
        .rate = player ? player->rate() : 48000.0,
        .ring_out = file_ending,
    };
    auto [tx, rx] = chan::oneshot<Rendering::Result>();
    // The shared pointers are copied first, because the job itself is moved into the thread below.
    auto progress = job.progress;
    auto stop = job.stop;
    auto stage = job.stage;
    rendering.reset();
    rendering.emplace(std::move(rx), std::move(progress), std::move(stop), std::move(stage),
                      std::jthread([tx = std::move(tx), job = std::move(job)]() mutable {
                          // Anything thrown reads as a job gone without a result.
                          try {
                              // An exception leaving the thread's function would end the whole
                              // program. When one is caught, tx goes unsent and collect_render
                              // reports a plain failure.
                              tx.send(render_file_job(std::move(job)));
                          } catch (...) {
                          }
                      }));
    status = "Rendering the file to audio. Press Render again to stop it.";
}

void App::collect_render() {
    if (!rendering) return;
    auto polled = rendering->result.try_receive();
    if (std::holds_alternative<chan::Waiting>(polled)) return;
    // The answer already lies in polled, so the render can be dropped here; that joins the thread,
    // which has already sent its result or given up.
    rendering.reset();
    auto* result = std::get_if<Rendering::Result>(&polled);
    if (result == nullptr) {
        status = "The render failed.";
    } else if (*result) {
        status = (*result)->first;
        // An open dialog isn't replaced; the status line alone then tells of the file.
        if (!dialog) dialog.emplace(Dialog{Dialog::Rendered{std::move((*result)->second), (*result)->first, std::nullopt}});
    } else if (result->error().starts_with("The render was stopped")) {
        status = result->error();
    } else {
        status = fmt::format("The render failed: {}.", without_stops(result->error()));
    }
}

}  // namespace korvane::live
