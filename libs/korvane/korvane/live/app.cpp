#include "korvane/live/app.hpp"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "korvane/browse/browse.hpp"
#include "korvane/desktop/home.hpp"
#include "korvane/desktop/known_folders.hpp"
#include "korvane/desktop/shell.hpp"
#include "korvane/files/write_whole.hpp"
#include "korvane/live/sentence.hpp"
#include "korvane/midiout/port.hpp"
#include "korvane/player/keys.hpp"
#include "korvane/presets/base_preset.hpp"
#include "korvane/product/product.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane/text/printable.hpp"
#include "korvane_base/temporaries.hpp"
#include "korvane_core/stream/engine.hpp"

namespace korvane::live {
namespace {

// The dynamics target when none is kept: the softest note 18 dB under the hardest.
constexpr double DYNAMICS_TARGET = 18.0;

using korvane_core::params::Params;
using korvane_core::stream::layers::LayerMix;

// Process CPU time (kernel plus user) in seconds, 0 when the system cannot tell.
double process_cpu() {
    timespec t{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0.0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A kept whole number: decimal digits with an optional leading plus.
std::optional<unsigned> whole_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.size() > 9) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// A kept number in the form the settings write: a decimal, optionally signed, with a fraction.
std::optional<double> kept_number(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const char* begin = text->c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin || *end != '\0') return std::nullopt;
    return value;
}

bool env_is(const char* name, std::string_view value) {
    const char* set = std::getenv(name);
    return set != nullptr && value == set;
}

// The mixer that the player renders, holding one engine in place 0 at the slots' starting mix.
std::unique_ptr<LayerMix> first_mix(std::unique_ptr<korvane_core::stream::Engine> engine, double rate) {
    auto mix = std::make_unique<LayerMix>(rate);
    mix->set(0, std::move(engine), FULL_MIX);
    return mix;
}

// The start-up's box when no output opens: what failed, and the two ways on (a machine without a
// running sound server, a build machine, a remote session).
std::string no_output(std::string_view reason) {
    const auto name = product::current().name;
    return fmt::format("{} can't play: {}. Start the sound server (PipeWire or PulseAudio) and open {} again, or start it "
                       "with --silent to use it without sound.",
                       name, without_stops(reason), name);
}

}  // namespace

Services Services::system() {
    Services s;
    s.now = [] { return std::chrono::steady_clock::now(); };
    s.build = [](const EngineSpec& spec, const Params& sound, double rate) { return spec.build(sound, rate); };
    s.midi_in_ports = [] { return player::midi_ports(); };
    s.midi_out_ports = [] { return midiout::ports(); };
    s.known_folder = [](bool documents) { return desktop::known_folder(documents); };
    s.midi_file = [](const std::optional<std::filesystem::path>& kept, const std::optional<std::filesystem::path>& loaded) {
        return browse::midi_file(kept, loaded);
    };
    s.copy = [](std::string_view text) { return desktop::copy(text); };
    s.show_in_folder = [](const std::filesystem::path& path) { return desktop::show_in_folder(path); };
    s.os_version = [] { return desktop::os_version(); };
    s.open = [](std::string_view target) { return desktop::open(target); };
    s.seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    s.wall_ns = [] {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        return ns > 0 ? static_cast<std::uint64_t>(ns) : std::uint64_t{1};
    };
    return s;
}

App::App(Services services) : services_(std::move(services)) {}

namespace {

// A take, render, video or kept document whose writer was killed (a crash, a power cut) leaves a
// hidden temporary in the folder it was written to; the next write there clears it, but that
// write may never come, so the program clears its own folders as it starts.
void sweep_own_folders(const std::optional<std::filesystem::path>& home,
                       const std::optional<std::filesystem::path>& settings) {
    if (home && !home->empty()) {
        for (const char* folder : {"recordings", "videos", "presets"}) korvane_base::remove_dead_temporaries(*home / folder);
    }
    if (settings) korvane_base::remove_dead_temporaries(settings->has_parent_path() ? settings->parent_path() : ".");
}

}  // namespace

App::~App() {
    // A part render may be waiting on a pipe nobody reads: it must not hold the program's end.
    part_render_stop->store(true, std::memory_order_release);
    // Whatever feeds the player goes first, so that nothing sends into a player being torn down.
    video_job.reset();
    osc_in.reset();
    midi_in.reset();
    thru_port.reset();
    file_play.reset();
    take_playing.reset();
    slot_builds.clear();
    workers_.clear();  // joins them
    player.reset();
}

void App::say(std::string_view message) {
    if (status.empty()) {
        status = message;
    } else {
        status += ' ';
        status += message;
    }
}

std::optional<std::string> App::kept(std::string_view key) const {
    if (!settings_path) return std::nullopt;
    return setting(*settings_path, key);
}

void App::notice(std::string_view message, std::string_view err_line) {
    services_.err(fmt::format("{}\n", err_line.empty() ? message : err_line));
    hold(std::string(message));
}

void App::hold(std::string message) { hold_.add(status, std::move(message)); }

void App::status_drawn(std::string_view shown) { hold_.drawn(services_.now(), shown); }

void App::keep(std::string_view key, std::string_view value) {
    if (!settings_path) return;
    const auto written = keep_setting(*settings_path, key, value);
    if (written.set_aside) {
        // The line names the kept file as it stands beside the new one; the error stream has
        // both whole paths.
        notice(fmt::format("The settings could not be read; the old file is kept as {}.",
                           text::lossy_utf8(written.set_aside->filename().string())),
               fmt::format("settings {}: could not be read; kept as {}", settings_path->string(),
                           written.set_aside->string()));
    }
    if (written.error) {
        notice(fmt::format("The settings can't be saved to {}: {}.", text::lossy_utf8(settings_path->string()),
                           without_stops(*written.error)),
               fmt::format("settings {}: {}", settings_path->string(), *written.error));
    }
}

std::expected<std::unique_ptr<App>, std::string> App::create(LiveArgs args) {
    return create(std::move(args), Services::system());
}

std::expected<std::unique_ptr<App>, std::string> App::create(LiveArgs args, Services services) {
    const auto& product = product::current();
    const SoundArgs& sound_args = args.sound;

    // The start sound: the chosen preset's first layer, or the base preset, with the options.
    auto chosen = sound_args.chosen();
    if (!chosen) return std::unexpected(chosen.error());
    Params start;
    if (*chosen && !(*chosen)->layers.empty()) {
        start = (*chosen)->layers.front().sound;
    } else {
        auto base = player_preset(sound_args.preset);
        if (!base) return std::unexpected(base.error());
        start = std::move(*base);
    }
    if (auto adjusted = sound_args.adjust(start); !adjusted) return std::unexpected(adjusted.error());

    // The desktop's first engine keeps the preset's own dynamics. Inside a host it plays the
    // target of every later build instead: the host keeps the sound as a text that names that
    // target, and a project reopened from it must sound as it did when it was made.
    const bool host = args.host.has_value();
    EngineSpec spec{.seed = sound_args.seed, .dynamics = host ? DYNAMICS_TARGET : 0.0, .quality = sound_args.quality};

    std::optional<std::filesystem::path> settings_path;
    std::optional<std::pair<std::filesystem::path, std::string>> settings_unusable;  // the path and why
    std::uint8_t sliders = 2;
    std::uint32_t mode = 0;
    double delay = args.delay;
    auto read = [&](std::string_view key) -> std::optional<std::string> {
        if (!settings_path) return std::nullopt;
        return setting(*settings_path, key);
    };

    if (!host) {
        if (args.settings) {
            settings_path = *args.settings;
        } else if (auto roaming = services.known_folder(false)) {
            settings_path = *roaming / "Ostrel" / std::string(product.name) / "settings.json";
        }
        // A folder, a device or a FIFO named as the settings is never read or written: the
        // program starts on its defaults, as with no settings file, and says why once it can.
        if (settings_path) {
            if (auto why = unusable_settings(*settings_path)) {
                settings_unusable.emplace(std::move(*settings_path), std::move(*why));
                settings_path.reset();
            }
        }
        if (!settings_path) {
            sliders = 3;
        } else if (auto view = read("sliders").and_then(whole_number); view && *view >= 1 && *view <= 3) {
            sliders = static_cast<std::uint8_t>(*view);
        } else {
            std::error_code ec;
            (void)std::filesystem::status(*settings_path, ec);
            sliders = (ec || !std::filesystem::exists(*settings_path, ec)) ? 2 : 3;
        }
        mode = args.silent ? 2 : (args.exclusive || read("output") == "exclusive") ? 1 : 0;
        if (settings_path && std::abs(args.delay - 0.02) < 1e-9) {
            if (auto kept = kept_number(read("delay")); kept && *kept >= 0.0 && *kept <= 2.0) delay = *kept;
        }
    } else {
        mode = 3;
    }

    // The output's rate; an exclusive device that refuses falls back to the shared output.
    const std::uint32_t host_rate = args.host.value_or(0);
    std::optional<std::string> exclusive_failure;
    auto rate = player::output_rate(static_cast<player::Mode>(mode), host_rate);
    if (!rate) {
        if (mode != 1) return std::unexpected(mode == 3 ? rate.error() : no_output(rate.error()));
        exclusive_failure = rate.error();
        rate = player::output_rate(player::Mode::Shared, host_rate);
        if (!rate) return std::unexpected(no_output(*exclusive_failure));
        mode = 0;
    }

    // The engine is built before the player starts; an engine error always ends construction.
    auto first_engine = services.build(spec, start, *rate);
    if (!first_engine) return std::unexpected(first_engine.error());
    auto mix = first_mix(std::move(*first_engine), *rate);
    const LayerMix* mix_seen = mix.get();
    const double ahead = mode == 3 ? delay : std::max(delay, mode == 1 ? 0.015 : 0.02);
    auto started = player::Player::start(std::move(mix), ahead, static_cast<player::Mode>(mode), host_rate, args.records);
    if (!started) {
        if (mode != 1) return std::unexpected(mode == 3 ? started.error() : no_output(started.error()));
        exclusive_failure = started.error();
        auto shared_rate = player::output_rate(player::Mode::Shared, host_rate);
        if (!shared_rate) return std::unexpected(no_output(*exclusive_failure));
        auto engine = services.build(spec, start, *shared_rate);
        if (!engine) return std::unexpected(engine.error());
        auto shared_mix = first_mix(std::move(*engine), *shared_rate);
        mix_seen = shared_mix.get();
        mode = 0;
        started = player::Player::start(std::move(shared_mix), std::max(delay, 0.02), player::Mode::Shared, host_rate,
                                        args.records);
        if (!started) return std::unexpected(no_output(*exclusive_failure));
    }

    std::unique_ptr<App> app(new App(std::move(services)));
    App& a = *app;
    a.mix_ = a.services_.layer_mix != nullptr ? a.services_.layer_mix : mix_seen;
    a.player.emplace(std::move(*started));
    a.player->stats()->volume_db.store(0.0f, std::memory_order_relaxed);

    // The dynamics target every later build uses.
    double dynamics = DYNAMICS_TARGET;
    if (!host) {
        if (auto kept = kept_number(read("dynamics")); kept && std::isfinite(*kept)) {
            dynamics = *kept <= 0.0 ? 0.0 : std::clamp(*kept, 6.0, 60.0);
        }
    }
    a.dynamics = dynamics;
    a.engine_spec = spec;
    a.engine_spec.dynamics = dynamics;

    a.output_mode = mode;
    a.host_rate = host_rate;
    a.delay = mode == 3 ? delay : std::max(delay, mode == 1 ? 0.015 : 0.02);
    a.sliders = host ? 2 : sliders;
    if (settings_unusable) {
        const auto& [path, why] = *settings_unusable;
        a.notice(fmt::format("The settings file {} can't be used: {}. {} starts on its defaults and keeps no settings.",
                             text::printable(path.native()), why, product.name),
                 fmt::format("settings {}: {}; starting on the defaults, nothing is kept there",
                             text::printable(path.native()), why));
    }
    a.settings_path = settings_path;

    std::string start_name;
    if (sound_args.preset_file) {
        start_name = text::lossy_utf8(sound_args.preset_file->stem().string());
    } else {
        start_name = shown_name(sound_args.preset);
    }

    std::optional<std::string> kept_midi_out, kept_midi_in, kept_preset;
    if (!host) {
        kept_midi_out = read("midi_out");
        kept_midi_in = read("midi_in");
        kept_preset = read("preset");
    }

    const Instant now = a.services_.now();
    a.sound = start;
    a.preset = start;
    a.preset_name = start_name;
    for (auto& slot : a.slots) slot = Slot{start, start, start_name, {}};
    a.osc_port = host ? 0 : args.osc_in;
    a.home = args.home.value_or(std::filesystem::path{});
    a.recordings = a.home / "recordings";
    a.keeps_files = args.keeps_files;
    a.records = args.records;
    if (!host) sweep_own_folders(a.kept_home(), settings_path);
    if (!host) a.video_request = args.video.request();
    a.midi_out_name = args.midi_out ? *args.midi_out : kept_midi_out.value_or(std::string{});
    a.midi_out_ports = a.services_.midi_out_ports;
    a.diag_cpu = process_cpu();
    a.meter_hold_at = now;
    a.next_port_check = now;
    a.diag_at = now;

    // Switches for tests and measurements.
    if (env_is("KORVANE_TEST_NO_KEYS", "1")) player::KEYS_OFF.store(true, std::memory_order_relaxed);
    if (const char* log = std::getenv("KORVANE_STATS_LOG"); log != nullptr && *log != '\0') {
        korvane_core::stream::MEASURING.store(true, std::memory_order_relaxed);
        a.stats_log = std::filesystem::path(log);
        std::error_code ec;
        const auto size = std::filesystem::file_size(*a.stats_log, ec);
        if (ec || size == 0) {
            std::string header;
            for (auto column : STATS_COLUMNS) {
                if (!header.empty()) header += '\t';
                header += column;
            }
            header += '\n';
            (void)write_whole(*a.stats_log, std::as_bytes(std::span(header.data(), header.size())));
        }
    } else if (env_is("KORVANE_MEASURE", "1")) {
        korvane_core::stream::MEASURING.store(true, std::memory_order_relaxed);
    }

    // A layered start preset fills the slots; its first layer already plays in slot 0.
    auto layered = sound_args.chosen();
    if (!layered) return std::unexpected(layered.error());
    if (*layered && (*layered)->layered) {
        auto layers = std::move((*layered)->layers);
        for (auto& layer : layers) {
            if (auto adjusted = sound_args.adjust(layer.sound); !adjusted) return std::unexpected(adjusted.error());
        }
        a.load_layers(std::move(layers), start_name);
        a.layout.reset();
    }

    if (kept_preset && sound_args.plain()) a.open_kept_preset(*kept_preset);

    // The MIDI input's words follow whatever was said before.
    std::string said = std::exchange(a.status, std::string{});
    if (args.midi_in) {
        a.connect_midi(*args.midi_in);
    } else if (kept_midi_in) {
        const auto first = kept_midi_in->find_first_not_of(" \t\r\n\f\v");
        if (first != std::string::npos) {
            const auto last = kept_midi_in->find_last_not_of(" \t\r\n\f\v");
            a.reconnect_midi(kept_midi_in->substr(first, last - first + 1), a.services_.midi_in_ports());
        }
    }
    std::string midi_words = std::exchange(a.status, std::move(said));
    if (!midi_words.empty()) a.notice(midi_words);

    if (!a.midi_in) a.load_touch("");

    if (settings_path && !read("sliders")) a.keep("sliders", std::to_string(a.sliders));

    a.listen_osc();
    // The file named on the command line is named as it was typed, not by its last part alone
    // ("/dev/zero", not "zero"), and a refusal is read in its turn like the start's other news.
    if (args.file) {
        if (auto loaded = a.try_load_file(*args.file, false); !loaded) {
            const std::string named = text::printable(args.file->native());
            a.notice(fmt::format("{} can't be played: {}.", named, without_stops(loaded.error())),
                     fmt::format("file {}: {}", named, loaded.error()));
        }
    }
    for (const auto& note : args.home_notes) a.notice(note);
    if (auto note = fallback_note(a.home)) a.notice(*note);

    if (settings_path && !a.midi_out_name.empty()) {
        const auto ports = a.midi_out_ports();
        auto same = [&](const std::string& port) {
            if (port.size() != a.midi_out_name.size()) return false;
            for (std::size_t i = 0; i < port.size(); ++i) {
                auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
                if (lower(port[i]) != lower(a.midi_out_name[i])) return false;
            }
            return true;
        };
        if (std::none_of(ports.begin(), ports.end(), same)) {
            a.notice(fmt::format("The MIDI port “{}” isn't connected. Choose another.", a.midi_out_name));
        }
    }

    if (exclusive_failure) {
        a.notice(fmt::format("Exclusive mode isn't available ({}). {} plays through the shared output.",
                             *exclusive_failure, product.name));
    } else if (a.output_mode == 1) {
        a.notice(fmt::format("Output: {}, for {} alone. No other program sounds on it meanwhile.", a.player->name(),
                             product.name));
    }
    if (auto note = a.device_note()) a.notice(*note);
    // Every message of the start is a notice: given before the window has drawn anything, a plain
    // one would be replaced by the next before the user could read it. Each is read in its turn
    // from the first frame on the screen, and each is on standard error once.
    a.hold_.settle(a.status, a.services_.now());
    return app;
}

}  // namespace korvane::live
