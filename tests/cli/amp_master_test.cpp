#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "korvane/cli/render.hpp"
#include "render_run.hpp"
#include "support/midi_writer.hpp"
#include "support/cache_home.hpp"
#include "support/temp_folder.hpp"

// A master turned to 0 adds no tone of the amplifier's own: a master near 0 once whistled at
// 3.3-3.7 kHz with every note (and with none), and the trim raised the whistle to playing level.
// With the power stage no longer driven the sound is broadly brighter, but the band around the
// whistle holds no larger a share of it than twice the preset's own (it held four times).
namespace {

namespace fs = std::filesystem;

// An E power chord struck twice, 120 beats a minute, 96 ticks a quarter.
std::vector<std::uint8_t> chord() {
    korvane_test::MidiTrack t;
    for (int strike = 0; strike < 2; ++strike) {
        t.note_on(strike == 0 ? 0 : 0, 0, 40, 110).note_on(0, 0, 47, 110).note_on(0, 0, 52, 110);
        t.note_off(96, 0, 40).note_off(0, 0, 47).note_off(0, 0, 52);
    }
    t.end();
    return korvane_test::midi_file(0, 96, {t});
}

// Both channels' energy above a frequency: a fourth-order Butterworth high-pass (two biquads).
double energy_above(const std::vector<float>& interleaved, double hz, double rate) {
    double energy = 0.0;
    for (std::size_t channel = 0; channel < 2; ++channel) {
        std::vector<double> x;
        for (std::size_t i = channel; i < interleaved.size(); i += 2) x.push_back(interleaved[i]);
        for (double q : {0.5411961001461969, 1.3065629648763766}) {
            const double w = 2.0 * std::numbers::pi * hz / rate, a = std::sin(w) / (2.0 * q), c = std::cos(w);
            const double a0 = 1.0 + a;
            const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0, a1 = -2.0 * c / a0, a2 = (1.0 - a) / a0;
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (double& v : x) {
                const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                x2 = x1, x1 = v, y2 = y1, y1 = y, v = y;
            }
        }
        for (double v : x) energy += v * v;
    }
    return energy;
}

// The share of the energy between 3.1 and 3.9 kHz.
double whistle_share(const std::vector<float>& x, double rate) {
    return (energy_above(x, 3100.0, rate) - energy_above(x, 3900.0, rate)) / energy_above(x, 20.0, rate);
}

TEST(AmpMaster, MasterAtZeroAddsNoWhistle) {
    korvane_test::TempFolder folder("amp-master");
    const korvane_test::CacheHome home(folder.path() / "cache");
    const fs::path song = folder.path() / "chord.mid";
    const auto bytes = chord();
    std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    const auto render = [&](const std::vector<std::string>& sets, const std::string& name) {
        korvane::RenderArgs args;
        args.input = song;
        args.output = folder.path() / name;
        args.sound.preset = "Iron Foundry";
        args.sound.sets = sets;
        args.max_tail = 0.5;
        const auto run = korvane_test::run_render(args);
        EXPECT_TRUE(run.outcome.has_value()) << (run.outcome ? "" : run.outcome.error().message);
        return whistle_share(korvane_test::samples(*args.output), args.rate);
    };
    const double as_set = render({}, "as-set.wav");
    const double master_0 = render({"amp_master=0"}, "master-0.wav");
    EXPECT_GT(as_set, 0.0);
    EXPECT_LE(master_0, 2.0 * as_set) << "as set " << as_set << ", master 0 " << master_0;
}

}  // namespace
