#include "piano_engine/stream/dynamics.hpp"

#include <fmt/format.h>

#include "korvane_base/cache_files.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_base/number_text.hpp"
#include "korvane_core/stream/engine.hpp"
#include "piano_engine/stream/synth/engine.hpp"

namespace piano_engine::stream::dynamics {
namespace {

namespace core = korvane_core::stream::dynamics;

// Knobs that act only after the strings, and `dynamics` itself: back to their defaults.
constexpr std::array<std::string_view, 20> kReset = {
    "dynamics", "reverb_amount", "reverb_decay", "reverb_size", "reverb_predelay", "reverb_character",
    "reverb_brightness", "gain", "piano_level", "style_level", "space_level", "eq_63",
    "eq_125", "eq_250", "eq_500", "eq_1k", "eq_2k", "eq_4k",
    "eq_8k", "presence"};

core::LevelsCache& memory_cache() {
    static core::LevelsCache cache;
    return cache;
}

// The struck piano as an engine of the render stream, so the measuring take plays through the
// same offline render as every other sound's. Only notes reach it.
class MeasuringPiano final : public korvane_core::stream::Engine {
public:
    explicit MeasuringPiano(synth::SynthEngine engine) : engine_(std::move(engine)) {}

    void event(std::size_t offset, korvane_core::midi::EventKind kind) noexcept override {
        using Tag = korvane_core::midi::EventKind::Tag;
        if (kind.tag() == Tag::NoteOn) engine_.event(offset, midi::EventKind::note_on(kind.key(), kind.velocity()));
        else if (kind.tag() == Tag::NoteOff) engine_.event(offset, midi::EventKind::note_off(kind.key()));
    }
    void process(std::span<float> left, std::span<float> right) noexcept override {
        engine_.run(left, right, synth::SynthEngine::BLOCK, false);
    }
    bool idle() noexcept override { return engine_.idle(); }
    std::size_t active_voices() noexcept override { return engine_.voices().size(); }

private:
    synth::SynthEngine engine_;
};

}  // namespace

params::Params measuring_knobs(const params::Params& knobs) {
    params::Params m = knobs;
    for (std::string_view name : kReset) {
        const auto row = params::Params::index(name);
        if (!row) korvane_base::fatal(fmt::format("unknown param {}", name));
        // A default always passes the range check; a refusal would only keep the sound's value.
        (void)m.set(name, params::table()[*row].default_value);
    }
    return m;
}

std::string key_text(const params::Params& measuring, double rate, render::QualityLevel quality, std::uint64_t seed) {
    return fmt::format("{}|{}|{}|{}", measuring.text(), korvane_base::number_text(rate), render::name(quality), seed);
}

std::array<double, 128> measure(const params::Params& measuring, double rate, render::QualityLevel quality,
                                std::uint64_t seed) {
    return core::measure_keys(KEYS, rate, [&](int key) -> std::unique_ptr<korvane_core::stream::Engine> {
        // Struck, whatever the sound plays: the measurement hears the piano's own strikes.
        auto engine = synth::SynthEngine::new_with(measuring, rate, quality, seed, std::nullopt);
        engine.set_raw_output(true);
        engine.take_room();
        // The take's nine strikes are known before it plays: announced now, the look-ahead's
        // workers prepare them side by side while the take renders, where the measuring thread
        // would otherwise prepare each as it comes, most of the take's cost. A preparation is
        // the strike's own, so the levels keep every bit.
        for (const auto& e : core::script(key))
            if (e.kind.tag() == korvane_core::midi::EventKind::Tag::NoteOn) engine.prefetch(e.kind.key(), e.kind.velocity());
        return std::make_unique<MeasuringPiano>(std::move(engine));
    });
}

std::filesystem::path kept_file(std::string_view key, const std::filesystem::path& root, std::uint64_t computation,
                                std::string_view arithmetic) {
    return root / FOLDER / core::kept_name(key, computation, arithmetic);
}

std::shared_ptr<const Levels> levels_for(const params::Params& knobs, double rate, render::QualityLevel quality,
                                         std::uint64_t seed) {
    const params::Params measuring = measuring_knobs(knobs);
    const std::string key = key_text(measuring, rate, quality, seed);
    const auto file = [&]() -> std::optional<std::filesystem::path> {
        const auto root = korvane_base::cache_files::root();
        return root ? std::optional(kept_file(key, *root)) : std::nullopt;
    };
    return core::kept_levels(memory_cache(), key, file, [&] { return measure(measuring, rate, quality, seed); });
}

std::size_t memory_cache_size() { return memory_cache().size(); }

}  // namespace piano_engine::stream::dynamics
