#include "korvane/sound/piano_sound.hpp"

namespace korvane {

std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> build_piano_sound(
    const korvane_core::params::Params&, double, const EngineSpec&) {
    return std::unexpected(std::string("the piano engine is not part of this build yet"));
}

}  // namespace korvane
