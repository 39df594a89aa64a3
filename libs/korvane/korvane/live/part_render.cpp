#include "korvane/live/part_render.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "korvane/cli/render_checks.hpp"
#include "korvane/files/wav_writer.hpp"
#include "korvane/live/app.hpp"
#include "korvane/live/heard_sound.hpp"
#include "korvane/osc/file_requests.hpp"
#include "korvane/osc/part_file.hpp"
#include "korvane/player/limit_as_live.hpp"
#include "korvane/player/limit_band.hpp"
#include "korvane/product/product.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane_base/atomic_file.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_base/os_error.hpp"
#include "korvane_base/quoted_text.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/midi/parse.hpp"
#include "korvane_core/stream/offline.hpp"

namespace korvane::live {
namespace {

using korvane_core::midi::Event;

struct Job {
    osc::RenderAsk ask;
    HeardLayers heard;
    touch::Touch curve;
    EngineSpec spec;
    BuildEngine build;
    double rate = 48000.0;
    std::shared_ptr<const std::atomic<bool>> stop;  // the App is going
};

struct Reply {
    std::string_view status;
    std::string message;
};

Reply error(std::string message) { return {"error", std::move(message)}; }

std::string stopped() { return fmt::format("{} closed before the part was written.", product::current().name); }

std::string shown(const std::filesystem::path& path) { return text::lossy_utf8(path.string()); }

std::string not_written(const std::filesystem::path& path, std::string_view why) {
    return fmt::format("{} could not be written: {}", korvane_base::quoted_text(path.native()), why);
}

// A part file's extension, ASCII case ignored; anything else is read as a MIDI file.
bool part_file(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot - 1 != 8) return false;
    for (std::size_t i = 0; i < 8; ++i) {
        char c = name[dot + 1 + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "qxevents"[i]) return false;
    }
    return true;
}

// The part's events, or the text of why not. Only a regular file of a sane size is read, so a
// FIFO or a device named by the request cannot hold the job.
std::expected<std::vector<Event>, std::string> read_part(const std::filesystem::path& path) {
    // The requester may have several parts in flight: each refusal names the one it is about.
    const auto named = korvane_base::quoted_text(path.native());
    const auto bytes = korvane_base::read_document(path);
    if (!bytes) return std::unexpected(fmt::format("{}: the part could not be read: {}", named, bytes.error()));
    auto parsed = part_file(path)
                      ? osc::parse_events(text::lossy_utf8(*bytes))
                      : korvane_core::midi::parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!parsed) return std::unexpected(fmt::format("{}: {}", named, parsed.error()));
    return std::move(parsed->events);
}

// The WAV files a request writes, made before any work: a path that cannot be written is
// answered at once, not after a render that may take minutes and gigabytes. Until each is put in
// place, it is a temporary beside its target (removed should the job fail or stop).
struct Output {
    std::filesystem::path path;
    korvane_base::AtomicFile file;
};

std::expected<std::vector<Output>, std::string> make_outputs(const Job& job) {
    std::vector<std::filesystem::path> paths;
    if (job.ask.band.empty()) paths.push_back(job.ask.out);
    for (const auto& part : job.ask.band) paths.push_back(part.file);
    std::vector<Output> outputs;
    outputs.reserve(paths.size());
    for (auto& path : paths) {
        auto file = korvane_base::AtomicFile::create(path, 0666, job.stop.get());
        if (!file) return std::unexpected(not_written(path, korvane_base::os_error_text(file.error())));
        outputs.push_back(Output{std::move(path), std::move(*file)});
    }
    return outputs;
}

// Why a request names one of the program's own descriptors as its part or a WAV file, or
// nothing: a name another program sends is a name, and writing a WAV file into the window
// system's connection (or reading a part from it) would take the program down.
std::optional<std::string> own_descriptor_named(const osc::RenderAsk& ask) {
    const auto name = product::current().name;
    std::vector<const std::filesystem::path*> names{&ask.part, &ask.out};
    for (const auto& part : ask.band) names.push_back(&part.file);
    for (const auto* path : names)
        if (auto refused = osc::own_descriptor_refusal(*path, name)) return refused;
    return std::nullopt;
}

// A part's tail: what rings on after its last event, at most.
constexpr double TAIL_SECONDS = 15.0;

// One part with its own engines: rendered to its end plus at most TAIL_SECONDS of tail, into a
// take with room for `room` frames at least.
std::expected<korvane_core::render::Rendered, std::string> render_part(const Job& job, std::span<const Event> events,
                                                                       std::size_t room = 0) {
    auto mix = heard_mix(job.heard, job.spec, job.rate, job.build);
    if (!mix) return std::unexpected(std::move(mix.error()));
    auto take = render_heard(**mix, events, job.rate, TAIL_SECONDS,
                             [&stop = *job.stop](double) { return !stop.load(std::memory_order_acquire); }, room);
    if (job.stop->load(std::memory_order_acquire)) return std::unexpected(stopped());
    return take;
}

// A length rounded to a tenth, with no decimals when it is whole: "12.3", "12".
std::string tenths(double seconds) { return fmt::format("{}", std::round(seconds * 10.0) / 10.0); }

Reply run(Job& job) {
    if (auto refused = own_descriptor_named(job.ask)) return error(std::move(*refused));
    auto outputs = make_outputs(job);
    if (!outputs) return error(std::move(outputs.error()));
    auto events = read_part(job.ask.part);
    if (!events) return error(std::move(events.error()));
    if (auto long_song = too_long(*events, shown(job.ask.part.filename()))) return error(std::move(*long_song));
    shape_velocities(*events, job.curve);
    const auto rate = korvane_base::saturating_cast<std::uint32_t>(job.rate);

    if (job.ask.band.empty()) {
        auto take = render_part(job, *events);
        if (!take) return error(std::move(take.error()));
        std::string band;
        if (job.ask.level) {
            const float deepest = player::limit_as_live(take->left, take->right, *job.ask.level, job.rate);
            band = fmt::format(", band level {:+.1f} dB, limited {:.1f} dB at most", *job.ask.level, deepest);
        }
        auto& [path, file] = outputs->front();
        if (auto written = write_wav_f32(file, path, take->left, take->right, rate); !written) {
            return error(job.stop->load(std::memory_order_acquire) ? stopped() : std::move(written.error()));
        }
        const std::size_t layers = job.heard.heard_count();
        return {"done", fmt::format("{} s, {} layer{}{}", tenths(static_cast<double>(take->left.size()) / job.rate),
                                    layers, layers == 1 ? "" : "s", band)};
    }

    std::vector<std::vector<Event>> own(job.ask.band.size());
    std::size_t room = 0;  // every take has room for the longest, so the limiter pads where it lies
    for (std::size_t i = 0; i < own.size(); ++i) {
        for (const auto& e : *events) {
            if (e.channel + 1 == job.ask.band[i].channel) own[i].push_back(e);
        }
        room = std::max(room, korvane_core::stream::render_frames(own[i], job.rate, TAIL_SECONDS));
    }
    std::vector<player::BandPart> parts;
    for (std::size_t i = 0; i < own.size(); ++i) {
        auto take = render_part(job, own[i], room);
        if (!take) return error(std::move(take.error()));
        parts.push_back({std::move(take->left), std::move(take->right), std::pow(10.0f, job.ask.band[i].level_db / 20.0f)});
    }
    const float deepest = player::limit_band(parts, job.rate);
    std::string listed;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& asked = job.ask.band[i];
        auto& [path, file] = (*outputs)[i];
        if (auto written = write_wav_f32(file, path, parts[i].left, parts[i].right, rate); !written) {
            return error(job.stop->load(std::memory_order_acquire) ? stopped() : std::move(written.error()));
        }
        if (!listed.empty()) listed += ", ";
        listed += fmt::format("channel {} at {:+.1f} dB to {}", asked.channel, asked.level_db,
                              text::lossy_utf8(asked.file.filename().string()));
    }
    const double seconds = parts.empty() ? 0.0 : static_cast<double>(parts.front().left.size()) / job.rate;
    return {"done", fmt::format("{} s, {} parts together ({}), limited {:.1f} dB at most", tenths(seconds), parts.size(),
                                listed, deepest)};
}

}  // namespace

std::expected<void, std::string> write_wav_f32(korvane_base::AtomicFile& file, const std::filesystem::path& path,
                                               std::span<const float> left, std::span<const float> right,
                                               std::uint32_t rate) {
    const std::span<const float> channels[] = {left, right};
    if (auto written = wav::write(file, channels, rate, Format::f32); !written)
        return std::unexpected(not_written(path, written.error()));
    if (auto placed = file.commit(); !placed)
        return std::unexpected(not_written(path, korvane_base::os_error_text(placed.error())));
    return {};
}

void render_part_in_background(App& app, osc::RenderAsk ask) {
    const auto product = product::current().name;
    if (app.part_render_busy->load(std::memory_order_acquire)) {
        ask.answer("busy", fmt::format("{} is rendering another part.", product));
        return;
    }
    auto heard = app.heard_layers();
    // The room's slot alone is appended for its reverb, not heard: that too is nothing heard.
    if (heard.heard_count() == 0) {
        ask.answer("error", fmt::format("Nothing is heard in {}: every layer is muted.", product));
        return;
    }
    app.status = fmt::format("Rendering {} for Tessaly.", shown(ask.part.filename()));
    auto busy = app.part_render_busy;
    busy->store(true, std::memory_order_release);
    const double rate = ask.rate.value_or(app.player ? app.player->rate() : 48000.0);
    Job job{std::move(ask), std::move(heard), app.touch, app.engine_spec, app.services_.build, rate, app.part_render_stop};
    auto body = [busy](Job& job) {
        Reply reply;
        try {
            reply = run(job);
        } catch (...) {
            reply = error("the part render failed");
        }
        busy->store(false, std::memory_order_release);
        job.ask.answer(reply.status, reply.message);
    };
    // The request is answered once even when no thread can be started for it.
    auto shared = std::make_shared<Job>(std::move(job));
    try {
        app.start_worker([shared, body]() mutable { body(*shared); });
    } catch (...) {
        busy->store(false, std::memory_order_release);
        shared->ask.answer("error", "the part render failed");
    }
}

}  // namespace korvane::live
