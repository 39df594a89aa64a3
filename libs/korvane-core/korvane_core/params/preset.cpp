#include "korvane_core/params/preset.hpp"

#include <fmt/format.h>

namespace korvane_core::params {

std::expected<Params, std::string> preset(std::string_view name) {
    if (name != "default") {
        return std::unexpected(fmt::format("unknown preset '{}' (see `korvane-cli presets`)", name));
    }
    return Params{};
}

}  // namespace korvane_core::params
