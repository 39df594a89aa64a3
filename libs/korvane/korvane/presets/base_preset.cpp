/*
 * Builds a parameter set in layers: the named preset, then the product's knob values, then for the
 * player's default sound one Space choice.
 */
#include "korvane/presets/base_preset.hpp"

#include "korvane/product/product.hpp"
#include "korvane_core/params/preset.hpp"
#include "korvane_core/selections/selector.hpp"

namespace korvane {

std::expected<korvane_core::params::Params, std::string> base_preset(std::string_view name) {
    auto values = korvane_core::params::preset(name);
    if (!values) return values;
    for (const auto& [knob, value] : product::current().default_knobs) {
        // The first knob refused ends the build, so no half-adjusted set is returned.
        if (auto ok = values->set(knob, value); !ok) return std::unexpected(ok.error());
    }
    return values;
}

std::expected<korvane_core::params::Params, std::string> player_preset(std::string_view name) {
    auto values = base_preset(name);
    if (values && name == "default") {
        const auto& space = korvane_core::selections::space();
        // Without a choice of that name the base preset is returned unchanged.
        if (const auto* studio = korvane_core::selections::Selector::find(space.choices, "Studio")) {
            space.apply(*studio, *values);
        }
    }
    return values;
}

}  // namespace korvane
