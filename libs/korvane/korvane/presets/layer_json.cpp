/*
 * Builds the knob object and the channel value first, moves both into the layer object, then lets
 * with_curves add the piano block and curves the sound has. A slot index past the last letter goes
 * to fatal before any of that.
 */
#include "korvane/presets/layer_json.hpp"

#include <string>

#include "korvane/presets/preset_documents.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_core/params/table.hpp"

namespace korvane {

using nlohmann::json;

json layer_json(std::size_t slot, const korvane_core::stream::layers::LayerSettings& mix,
                const korvane_core::params::Params& sound) {
    static constexpr const char* LETTERS[] = {"A", "B", "C", "D"};
    if (slot >= std::size(LETTERS)) korvane_base::fatal("layer_json: slot index out of range");

    json params = json::object();
    std::size_t written = 0;
    for (const auto& [name, value] : sound.iter()) {
        // The count is tested before it is raised, so exactly COUNT entries are written and later
        // ones are left out.
        if (written++ == korvane_core::params::COUNT) break;
        params[std::string(name)] = value;
    }

    json channels;
    if (mix.channels == 0xFFFF) {
        channels = "all";
    } else {
        channels = json::array();
        // Bit 0 is channel 1, so a mask of 0x0005 gives [1, 3].
        for (unsigned bit = 0; bit < 16; ++bit) {
            if ((mix.channels >> bit) & 1u) channels.push_back(bit + 1);
        }
    }

    json layer = {
        {"base", "default"},
        {"channels", std::move(channels)},
        {"delay", static_cast<double>(mix.delay)},
        {"level", static_cast<double>(mix.level)},
        {"octave", static_cast<int>(mix.octave)},
        {"params", std::move(params)},
        {"slot", LETTERS[slot]},
    };
    with_curves(layer, sound);
    return layer;
}

}  // namespace korvane
