// Every built-in preset plays one fixed phrase through the sound options, the offline render and
// the packaging a file render uses, and the measures must show what the descriptions promise:
// one family of sounds at one level, and the brighter, darker, fuller and harder sounds in the
// order their words put them. The table it prints is the record of the sound design.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/presets/built_ins.hpp"
#include "korvane/sound/sound_args.hpp"
#include "korvane_base/fft.hpp"
#include "korvane_core/loudness/integrated.hpp"
#include "korvane_core/loudness/true_peak.hpp"
#include "korvane_core/midi/event.hpp"
#include "korvane_core/stream/layers.hpp"
#include "korvane_core/stream/offline.hpp"
#include "korvane_core/stream/strings/engine.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane_core::midi::Event;
using korvane_core::midi::EventKind;

constexpr double RATE = 48000;

void note(std::vector<Event>& events, int key, int velocity, double on, double off) {
    events.push_back({EventKind::NoteOn(static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity)), on, 0});
    events.push_back({EventKind::NoteOff(static_cast<std::uint8_t>(key)), off, 0});
}

// A strummed E major chord, a melody in eighths, and a closing A minor chord.
std::vector<Event> guitar_phrase() {
    std::vector<Event> e;
    const int e_major[] = {40, 47, 52, 56, 59, 64};
    for (int i = 0; i < 6; ++i) note(e, e_major[i], 100, 0.012 * i, 1.5);
    const int melody[] = {64, 67, 69, 71, 74, 71, 69, 67};
    for (int i = 0; i < 8; ++i) note(e, melody[i], 85, 1.6 + 0.25 * i, 1.82 + 0.25 * i);
    const int a_minor[] = {45, 52, 57, 60, 64};
    for (int i = 0; i < 5; ++i) note(e, a_minor[i], 95, 3.6 + 0.015 * i, 5.0);
    return e;
}

// A walking line in quarters and a long low E.
std::vector<Event> bass_phrase() {
    std::vector<Event> e;
    const int line[] = {28, 31, 33, 35, 36, 35, 33, 31};
    for (int i = 0; i < 8; ++i) note(e, line[i], 95, 0.4 * i, 0.4 * i + 0.36);
    note(e, 28, 105, 3.4, 4.8);
    return e;
}

struct Measures {
    double lufs = 0, true_peak = 0, centroid = 0, low_share = 0, crest = 0;
    bool finite = true;
};

Measures measure(const korvane_core::render::Rendered& r) {
    Measures m;
    m.lufs = korvane_core::loudness::integrated(r.left, r.right, RATE);
    m.true_peak = korvane_core::loudness::true_peak_db(r.left, r.right);
    double peak = 0, sum = 0;
    std::vector<double> mono(r.left.size());
    for (std::size_t i = 0; i < r.left.size(); ++i) {
        m.finite = m.finite && std::isfinite(r.left[i]) && std::isfinite(r.right[i]);
        peak = std::max({peak, std::abs(double(r.left[i])), std::abs(double(r.right[i]))});
        sum += double(r.left[i]) * r.left[i] + double(r.right[i]) * r.right[i];
        mono[i] = 0.5 * (double(r.left[i]) + r.right[i]);
    }
    m.crest = 20 * std::log10(peak / std::sqrt(sum / (2.0 * r.left.size())));

    // The long-term spectrum: Hann frames of 4096 with half overlap, powers averaged.
    constexpr std::size_t N = 4096;
    const auto fft = korvane_base::fft::RealFft<double>::plan(N);
    std::vector<double> frame(N), power(fft->bins());
    std::vector<std::complex<double>> bins(fft->bins());
    for (std::size_t start = 0; start + N <= mono.size(); start += N / 2) {
        for (std::size_t i = 0; i < N; ++i)
            frame[i] = mono[start + i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(N)));
        fft->forward(frame.data(), bins.data());
        for (std::size_t k = 0; k < bins.size(); ++k) power[k] += std::norm(bins[k]);
    }
    double weighted = 0, magnitude = 0, low = 0, total = 0;
    for (std::size_t k = 1; k < power.size(); ++k) {
        const double f = double(k) * RATE / double(N);
        weighted += f * std::sqrt(power[k]);
        magnitude += std::sqrt(power[k]);
        total += power[k];
        if (f < 250) low += power[k];
    }
    m.centroid = weighted / magnitude;
    m.low_share = low / total;
    return m;
}

struct Heard {
    std::string product;
    Measures measures;
    // Every layer asking for an amplifier got one: without it the sound would play its pickup dry
    // and its measures would say nothing about the sound as designed.
    bool whole_chain = true;
};

// Whether the engine of each layer that asks for an amplifier holds one.
bool whole_chain(const korvane_core::stream::Engine& engine, const korvane::PresetLayers& layers) {
    const auto* mix = dynamic_cast<const korvane_core::stream::layers::LayerMix*>(&engine);
    for (const auto& layer : layers.layers) {
        if (layer.sound.get("amp_on") < 0.5) continue;
        const auto* strings = dynamic_cast<const korvane_core::stream::strings::StringEngine*>(
            mix != nullptr ? mix->slot(layer.slot)->engine.get() : &engine);
        if (strings == nullptr || !strings->has_amp()) return false;
    }
    return true;
}

// Plays each built-in document of both products through a preset file, so the other product's
// presets reach the same path as the running product's.
std::map<std::string, Heard> audition() {
    const korvane_test::TempFolder folder("audition");
    std::map<std::string, Heard> heard;
    for (const std::string_view product : {"Korvane", "Dravel"}) {
        const auto documents = korvane::built_in_documents();
        for (const auto& preset : korvane::list_built_ins(documents, product)) {
            const auto file = folder.path() / "preset.json";
            std::ofstream(file) << preset.text;
            const korvane::SoundArgs args{.preset_file = file};
            const auto values = args.player_params();
            EXPECT_TRUE(values.has_value()) << preset.name;
            if (!values) continue;
            auto engine = args.engine(*values, RATE);
            EXPECT_TRUE(engine.has_value()) << preset.name << ": " << engine.error();
            if (!engine) continue;

            // Every layer hears the phrase on the lowest channel it listens to.
            std::uint16_t channels = 0;
            const auto chosen = args.chosen();
            for (const auto& layer : (*chosen)->layers)
                channels = static_cast<std::uint16_t>(channels | (layer.channels & -layer.channels));
            const auto phrase = product == "Korvane" ? guitar_phrase() : bass_phrase();
            std::vector<Event> events;
            for (unsigned c = 0; c < 16; ++c) {
                if (((channels >> c) & 1u) == 0) continue;
                for (auto e : phrase) {
                    e.channel = static_cast<std::uint8_t>(c);
                    events.push_back(e);
                }
            }
            std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });

            auto [left, right] = korvane_core::stream::render_offline_watched(**engine, events, RATE, 1.5,
                                                                              [](double) { return true; });
            const auto rendered = korvane_core::stream::package(std::move(left), std::move(right), 5.0, 0,
                                                                static_cast<std::uint32_t>(RATE));
            heard[preset.name] = Heard{std::string(product), measure(rendered), whole_chain(**engine, **chosen)};
        }
    }
    return heard;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

TEST(Audition, PresetsSoundAsTheirDescriptionsSay) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
    GTEST_SKIP() << "the audition renders every preset and runs in the optimised build only";
#endif
    const auto heard = audition();
    ASSERT_EQ(heard.size(), 31u);

    std::map<std::string, std::vector<double>> levels;
    for (const auto& [name, h] : heard) levels[h.product].push_back(h.measures.lufs);
    std::map<std::string, double> medians;
    for (const auto& [product, l] : levels) medians[product] = median(l);

    std::printf("%-24s %-8s %8s %8s %9s %7s %7s\n", "preset", "product", "LUFS", "dBTP", "centroid", "low", "crest");
    for (const auto& [name, h] : heard) {
        const auto& m = h.measures;
        std::printf("%-24s %-8s %8.2f %8.2f %9.0f %7.3f %7.2f\n", name.c_str(), h.product.c_str(), m.lufs,
                    m.true_peak, m.centroid, m.low_share, m.crest);
    }

    for (const auto& [name, h] : heard) {
        const auto& m = h.measures;
        EXPECT_TRUE(h.whole_chain) << name << " asks for an amplifier and plays without one";
        EXPECT_TRUE(m.finite) << name;
        EXPECT_LT(m.true_peak, 6.0) << name;
        EXPECT_LE(std::abs(m.lufs - medians[h.product]), 4.0)
            << name << " at " << m.lufs << " LUFS, its product's median " << medians[h.product];
    }

    const auto at = [&](std::string_view name) { return heard.at(std::string(name)).measures; };
    for (const auto* nylon : {"Andalusia", "Serenata", "Nocturno"})
        EXPECT_LT(at("Madera").centroid, at(nylon).centroid) << "Madera is the darkest of the nylons, not " << nylon;
    EXPECT_LT(at("Nocturno").centroid, at("Serenata").centroid);
    EXPECT_LT(at("Serenata").centroid, at("Andalusia").centroid);
    EXPECT_GT(at("Bright Days").centroid, at("A Little Mellow").centroid);
    EXPECT_GT(at("Neon Diner").centroid, at("Smoke Ring").centroid);
    EXPECT_GT(at("Open Tone").centroid, at("Midnight Walk").centroid);
    EXPECT_GT(at("Heartland").low_share, at("Front Porch").low_share);
    EXPECT_LT(at("Black Anvil").crest, at("Neon Diner").crest);
}

}  // namespace
