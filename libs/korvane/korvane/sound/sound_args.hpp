#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/presets/preset_documents.hpp"
#include "korvane/sound/quality.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/stream/engine.hpp"

// The options that choose a sound, shared by the desktop program's command line and the tool's
// render, play and video commands. The front end's parser fills a SoundArgs; the operations
// below turn it into knob values and an engine. They keep no state, allocate, may read a preset
// file, and `engine` may take seconds: callers run them on a control or worker thread, never on
// one that feeds a device.
namespace korvane {

struct SoundArgs {
    std::string preset = "default";                    // --preset, as preset_option_value stored it
    std::optional<std::filesystem::path> preset_file{};  // --preset-file
    std::optional<std::string> space{};                // --space, a choice of the Space list
    std::vector<std::string> sets{};                   // --set KEY=VALUE, in command-line order
    std::vector<std::string> curves{};                 // --curves KNOB=B1,...,B8, in order
    Quality quality = Quality::Final;                  // --quality
    std::uint64_t seed = 1;                            // --seed
    bool verbose = false;                              // --verbose
    // The --preset-file's text once `with_preset_read` has read it: every use then takes this
    // rather than reading the file again. Empty: each use reads the file.
    std::shared_ptr<const std::string> preset_text{};

    // These options with the --preset-file (when there is one) read now, once, a pipe too when
    // `pipes` says so: a command that builds its sound from several of the calls below reads a
    // pipe's preset only once. The failure is the reading's ("cannot read preset file {path}: …").
    std::expected<SoundArgs, std::string> with_preset_read(korvane_base::Pipes pipes) const;

    // The preset the options choose, as its layers: nothing when there is no --preset-file and
    // --preset is no built-in preset of the running product (the caller then takes
    // player_preset of the value). A preset file is read over the base "default" when --preset
    // names a built-in preset, else over the --preset value itself.
    std::expected<std::optional<PresetLayers>, std::string> chosen() const;

    // Applies --space, then every --set, then every --curves to the values, stopping at the
    // first error; what was applied before it stays applied.
    std::expected<void, std::string> adjust(korvane_core::params::Params& values) const;

    // True when the options leave the default sound alone (quality, seed and verbose aside).
    bool plain() const noexcept;

    // The knob values of the chosen sound (a layered preset's first layer) with the options
    // applied once: what the front ends show, report and hand to `engine`.
    std::expected<korvane_core::params::Params, std::string> player_params() const;

    // The MIDI channels the chosen sound answers, bit c for channel c + 1: for a layered preset
    // those of the layers that play (each slot's last, SlotLayers), all sixteen for a sound of
    // one layer.
    std::expected<std::uint16_t, std::string> channels() const;

    // The engine of the chosen sound at a rate, built with {seed, dynamics 0, quality}. A plain
    // sound is built from `values` (what player_params gave, so the options count once); a
    // layered preset becomes a LayerMix with one engine a slot, built from the layer the slot
    // keeps (its last, SlotLayers) with that layer's own values adjusted by the options, the
    // shared room set before any layer goes in. The preset is read layer by layer, keeping only
    // those: its length costs next to nothing. Fails with the first error of chosen, adjust or
    // EngineSpec::build; no half-built mix is returned.
    std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> engine(
        const korvane_core::params::Params& values, double rate) const;
};

// The value --preset stores for what was typed: "default" when the text, after renamed presets
// are mapped to their current names, is the running product's default sound in the loose form
// of preset names; otherwise the text exactly as typed. The parser checks UTF-8 before.
std::string preset_option_value(std::string_view typed);

}  // namespace korvane
