#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvane/live/app.hpp"
#include "support/test_engine.hpp"

namespace korvane_live_test {

using namespace std::chrono_literals;

// Services that a test steers: a clock moved by hand, builds that make a test engine (or fail
// with a set text, or wait until released), port lists and the error lines.
struct World {
    korvane::live::Instant clock{std::chrono::steady_clock::time_point{} + 1000s};
    std::vector<std::string> in_ports;
    std::vector<std::string> out_ports;
    std::optional<std::filesystem::path> roaming;
    std::vector<std::string> errors;

    struct Builds {
        std::mutex lock;
        std::atomic<int> count{0};
        std::optional<std::string> fail;
        std::vector<std::vector<double>> sounds;  // the knob values each build was given
        std::atomic<bool> hold{false};            // while set, builds wait before answering
        std::atomic<bool> pieces{false};          // engines that render in pieces, as the real ones do
    };
    std::shared_ptr<Builds> builds = std::make_shared<Builds>();

    korvane::live::Services services() {
        korvane::live::Services s;
        s.now = [this] { return clock; };
        s.build = [b = builds](const korvane::EngineSpec&, const korvane_core::params::Params& sound,
                               double rate) -> korvane::live::Built {
            while (b->hold.load()) std::this_thread::sleep_for(1ms);
            std::lock_guard guard(b->lock);
            ++b->count;
            b->sounds.push_back(sound.values);
            if (b->fail) return std::unexpected(*b->fail);
            korvane_test::TestEngine::Options options;
            options.rate = rate;
            options.renders_pieces = b->pieces.load();
            return std::make_unique<korvane_test::TestEngine>(options);
        };
        s.midi_in_ports = [this] { return in_ports; };
        s.midi_out_ports = [this] { return out_ports; };
        s.known_folder = [this](bool) { return roaming; };
        s.err = [this](std::string_view line) { errors.emplace_back(line); };
        s.seed = 7;
        return s;
    }
};

inline korvane::live::LiveArgs silent_args(const std::filesystem::path& settings) {
    korvane::live::LiveArgs args;
    args.silent = true;
    args.settings = settings;
    return args;
}

}  // namespace korvane_live_test
