#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "korvane_base/read_file.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/selections/plain.hpp"

// The one reader of preset documents: built-in presets, the user's preset files, preset files
// named on the command line and the plug-in's kept state. A document is JSON, flat (one sound) or
// layered (a "layers" array of sounds on the slots A to D); every sound is a base sound with
// piano block, curves and knob values applied over it. Every call is a pure function of its
// input (and the current product's base sound); no partial result is ever returned, and nothing
// is printed. Callers run it off the audio thread: it allocates.
namespace korvane {

// One layer as the reader returns it.
struct LayerPreset {
    korvane_core::params::Params sound;
    unsigned slot = 0;              // 0 to 3, for A to D
    float level = 0;                // dB, -40 to 12
    float delay = 0;                // ms, 0 to 250
    std::uint16_t channels = 0xFFFF;  // bit k answers MIDI channel k + 1
    std::int8_t octave = 0;         // -3 to 3
    bool room = false;              // the one layer of a list that carries the room
};

// The layers of a document, and whether it had a "layers" array (a flat document reads as one
// layer and false).
struct PresetLayers {
    std::vector<LayerPreset> layers;
    bool layered = false;
};

// The largest preset document read: a preset file, a layered one, or the sound a plug-in host
// kept. The programs write a few kB (four layers with full piano blocks, every curve and every
// value at full precision come to 63 kB), and each layer, even one written as `0,`, costs a whole
// knob set of about 1.3 kB, so a document of this size already holds some 65000 layers and costs
// about 100 MB to read whole (read layer by layer, only what the caller keeps).
inline constexpr std::uintmax_t LARGEST_PRESET = 128u << 10;

// Takes the layers of a document one at a time, in order.
using LayerSink = std::function<void(LayerPreset&&)>;

// Reads a document's text and hands each layer, whole (its room flag decided), to `take` in list
// order; gives whether the document had a "layers" array. On a refusal the layers handed on so far
// are to be dropped. A caller that keeps only some layers holds only those: a document inside
// LARGEST_PRESET holds some 65000 layers. `label` and `default_base` as for preset_layers.
std::expected<bool, std::string> each_layer(std::string_view text, std::string_view label,
                                            std::string_view default_base, const LayerSink& take);

// Reads a document's text. `label` names it in error texts (a built-in preset's name, or
// "preset file " and a path); sounds without a "base" start from `default_base`.
std::expected<PresetLayers, std::string> preset_layers(std::string_view text, std::string_view label,
                                                        std::string_view default_base);

// Why a preset file gave no layers: `text` is the whole refusal, naming the file; `unread` is set
// when the file itself could not be read and holds the file reader's reason alone (what the file
// is, or the system's refusal; "permission denied" when the user may not read it), so a window
// can say that rather than call the file damaged.
struct PresetFault {
    std::string text;
    std::optional<std::string> unread;
};

// Reads a preset file of at most LARGEST_PRESET bytes by the checked open of documents named from
// outside (a larger one is refused from its size, unread), labelled
// "preset file {path}" (the path's bytes that are not valid UTF-8 or are control characters
// shown as U+FFFD).
std::expected<PresetLayers, PresetFault> read_preset_file(const std::filesystem::path& path,
                                                          std::string_view default_base);

// read_preset_file's reading, handing each layer to `take` as each_layer does.
std::expected<bool, PresetFault> each_layer_of_file(const std::filesystem::path& path, std::string_view default_base,
                                                    const LayerSink& take);

// The text of a preset file as read_preset_file reads it, a pipe too when `pipes` says so; the
// fault "cannot read preset file {path}: {why}" when it cannot be read.
std::expected<std::string, PresetFault> preset_file_text(const std::filesystem::path& path, korvane_base::Pipes pipes);

// each_layer_of_file over the file's text, read already (by preset_file_text).
std::expected<bool, PresetFault> each_layer_of_text(const std::filesystem::path& path, std::string_view text,
                                                    std::string_view default_base, const LayerSink& take);

// The same with the refusal's text alone.
std::expected<PresetLayers, std::string> load_preset_layers(const std::filesystem::path& path,
                                                             std::string_view default_base);

// The knob values of one sound: its base, then the piano block and its `pe_` twins, then the
// curves, then the knob values.
std::expected<korvane_core::params::Params, std::string> preset_from_json(const nlohmann::json& value,
                                                                          std::string_view default_base);

// A name folded for comparison: letters and digits only, in lower case.
using korvane_core::selections::plain;

// The current name of a preset that was renamed, else the name as given.
std::string current_name(std::string_view name);

// Puts the sound's piano block and per-key curves into a document object (replacing what is
// there); leaves those keys alone when the sound has none.
void with_curves(nlohmann::json& value, const korvane_core::params::Params& sound);

}  // namespace korvane
