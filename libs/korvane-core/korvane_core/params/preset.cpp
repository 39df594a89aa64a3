/*
 * Builds the base knob set for a preset name, relying on the Params constructor for its contents
 * and quoting a refused name in the error.
 */
#include "korvane_core/params/preset.hpp"

#include <fmt/format.h>

#include "korvane_base/quoted_text.hpp"

namespace korvane_core::params {

std::expected<Params, std::string> preset(std::string_view name) {
    if (name != "default") {
        return std::unexpected(fmt::format("unknown preset '{}' (see `korvane-cli presets`)", korvane_base::quoted_text(name)));
    }
    return Params{};
}

}  // namespace korvane_core::params
