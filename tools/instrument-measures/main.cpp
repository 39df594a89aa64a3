// Renders single notes through the library and prints what tools/instrument-measures'
// note_measures.hpp reads from each (its header states the method, to repeat on a recording):
//   build/ci/tools/instrument_measures [piano | plucked | "<preset name>" ...] [--keys 28,40,...]
//       [--velocities 40,80,120] [--set KNOB=VALUE ...]
// "piano" is the struck piano at its default knobs, "default" the default sound, "plucked" the
// default sound played by the piano engine's plucked strings (engine 1), any other name a
// built-in preset of either product.
// No name measures the piano and every built-in preset. The room is off, as in a dry recording.
// --set changes a knob from its default: a piano knob for the struck piano, else a sound knob as the
// tool's own --set does; it helps to tell which part of a sound a figure comes from.
// A measuring program, not a test: it renders about 3.3 s per note at 48 kHz.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "korvane/presets/built_ins.hpp"
#include "korvane/sound/sound_args.hpp"
#include "korvane_core/midi/event.hpp"
#include "korvane_core/stream/offline.hpp"
#include "note_measures.hpp"
#include "piano_engine/midi/event_kind.hpp"
#include "piano_engine/params/params.hpp"
#include "piano_engine/render/quality.hpp"
#include "piano_engine/stream/synth/engine.hpp"

namespace {

constexpr double RATE = 48000;
constexpr double LENGTH = 3.3;  // seconds of note: the decays are read up to 3 s
constexpr std::size_t LEAD = 2048;  // silent samples before the onset, for the attack's -10 ms

std::vector<std::string> settings;

std::vector<double> render_piano(int key, int velocity) {
    piano_engine::params::Params knobs;
    (void)knobs.set("reverb_amount", 0);
    for (const auto& s : settings) {
        const auto eq = s.find('=');
        if (eq == std::string::npos || !knobs.set(s.substr(0, eq), std::atof(s.c_str() + eq + 1))) {
            std::fprintf(stderr, "instrument_measures: the piano has no knob setting \"%s\"\n", s.c_str());
            std::exit(2);
        }
    }
    auto engine = piano_engine::stream::synth::SynthEngine::new_with(knobs, RATE, piano_engine::render::QualityLevel::Final,
                                                                     1, std::nullopt);
    const std::size_t total = LEAD + static_cast<std::size_t>(LENGTH * RATE);
    std::vector<float> left(1024), right(1024);
    std::vector<double> mono;
    for (std::size_t done = 0; done < total; done += 1024) {
        if (done == LEAD)
            engine.event(0, piano_engine::midi::EventKind::note_on(static_cast<std::uint8_t>(key),
                                                                   static_cast<std::uint8_t>(velocity)));
        engine.run(left, right, 1024, false);
        for (std::size_t i = 0; i < 1024; ++i) mono.push_back(0.5 * (double(left[i]) + right[i]));
    }
    return mono;
}

std::optional<std::vector<double>> render_preset(const std::string& name, const std::string& text, int key,
                                                 int velocity, bool plucked_piano) {
    // A preset goes in through a file, so the other product's presets play as well; without one
    // the running product's default sound plays.
    const std::string file = "/tmp/instrument-measures-" + std::to_string(::getpid()) + ".json";
    korvane::SoundArgs args;
    if (!text.empty()) {
        std::ofstream(file) << text;
        args.preset_file = file;
    }
    args.sets = {"reverb_amount=0"};
    if (plucked_piano) args.sets.push_back("engine=1");
    args.sets.insert(args.sets.end(), settings.begin(), settings.end());
    const auto values = args.player_params();
    if (!values) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), values.error().c_str());
        return std::nullopt;
    }
    auto engine = args.engine(*values, RATE);
    std::remove(file.c_str());
    if (!engine) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), engine.error().c_str());
        return std::nullopt;
    }
    // The note goes to the lowest channel of every layer, as a player's keyboard would reach it.
    std::uint16_t channels = 0;
    if (const auto chosen = args.chosen(); chosen && *chosen)
        for (const auto& layer : (**chosen).layers) channels = std::uint16_t(channels | (layer.channels & -layer.channels));
    if (channels == 0) channels = 1;
    using korvane_core::midi::Event;
    using korvane_core::midi::EventKind;
    std::vector<Event> events;
    const double on = LEAD / RATE;
    for (std::uint8_t c = 0; c < 16; ++c) {
        if (((channels >> c) & 1u) == 0) continue;
        events.push_back({EventKind::NoteOn(std::uint8_t(key), std::uint8_t(velocity)), on, c});
        events.push_back({EventKind::NoteOff(std::uint8_t(key)), on + LENGTH, c});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
    auto [left, right] =
        korvane_core::stream::render_offline_watched(**engine, events, RATE, 0.0, [](double) { return true; });
    std::vector<double> mono(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) mono[i] = 0.5 * (static_cast<double>(left[i]) + static_cast<double>(right[i]));
    return mono;
}

std::vector<int> numbers(std::string_view text) {
    std::vector<int> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        out.push_back(std::atoi(std::string(text.substr(at, comma - at)).c_str()));
        at = comma + 1;
    }
    return out;
}

void print_figure(const std::optional<double>& v, const char* format, const char* empty) {
    if (v) std::printf(format, *v);
    else std::printf("%s", empty);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> names;
    std::vector<int> keys{28, 40, 52, 64, 76, 88, 100};
    std::vector<int> velocities{40, 80, 120};
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--keys" && i + 1 < argc) keys = numbers(argv[++i]);
        else if (a == "--velocities" && i + 1 < argc) velocities = numbers(argv[++i]);
        else if (a == "--set" && i + 1 < argc) settings.emplace_back(argv[++i]);
        else if (a.starts_with("--")) {
            std::fprintf(stderr, "instrument_measures: unknown option %s\n", argv[i]);
            return 2;
        } else names.emplace_back(a);
    }

    std::vector<korvane::BuiltIn> presets;
    const auto documents = korvane::built_in_documents();
    for (const std::string_view product : {"Korvane", "Dravel"})
        for (auto& p : korvane::list_built_ins(documents, product)) presets.push_back(std::move(p));
    if (names.empty()) {
        names.emplace_back("piano");
        for (const auto& p : presets) names.push_back(p.name);
    }

    std::printf("%-22s %4s %4s %9s %7s %8s %3s %6s %6s %6s %6s %8s %8s %6s %6s %6s\n", "sound", "key", "vel", "f0",
                "cents", "B(1e-4)", "n", "T60_1", "T60_2", "T60_3", "T60_5", "cent0", "cent1s", "away0", "away.5", "dBFS");
    for (const auto& name : names) {
        const korvane::BuiltIn* preset = nullptr;
        for (const auto& p : presets)
            if (p.name == name) preset = &p;
        const bool plucked = name == "plucked";
        if (name != "piano" && name != "default" && !plucked && preset == nullptr) {
            std::fprintf(stderr, "instrument_measures: no sound named \"%s\"\n", name.c_str());
            return 2;
        }
        for (const int key : keys) {
            for (const int velocity : velocities) {
                if (key < 21 || key > 108 || velocity < 1 || velocity > 127) continue;
                const auto mono = name == "piano" ? std::optional(render_piano(key, velocity))
                                                  : render_preset(name, preset ? std::string(preset->text) : std::string(), key, velocity, plucked);
                if (!mono) return 1;
                const auto m = korvane_tools::measure_note(*mono, RATE, LEAD, key);
                std::printf("%-22s %4d %4d ", name.c_str(), key, velocity);
                print_figure(m.f0, "%9.2f ", "        - ");
                print_figure(m.cents, "%7.1f ", "      - ");
                print_figure(m.stiffness ? std::optional(*m.stiffness * 1e4) : std::nullopt, "%8.3f ", "       - ");
                std::printf("%3d ", m.partials_found);
                for (const auto& t : m.t60) print_figure(t, "%6.1f ", "     - ");
                std::printf("%8.0f %8.0f %6.2f %6.2f %6.1f\n", m.centroid_attack, m.centroid_1s, m.away_attack,
                            m.away_half_second, m.level_db);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
