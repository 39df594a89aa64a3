#include "korvane/sound/engine_build.hpp"

#include <utility>

#include "korvane/sound/piano_sound.hpp"
#include "korvane_core/stream/layers/housekeeper.hpp"
#include "korvane_core/stream/strings/engine.hpp"

namespace korvane {

using korvane_core::params::Params;

std::expected<Params, std::string> with_dynamics(const Params& knobs, double dynamics) {
    Params copy = knobs;
    if (dynamics > 0.0) {
        if (auto ok = copy.set("dynamics", dynamics); !ok) return std::unexpected(std::move(ok.error()));
    }
    return copy;
}

std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> EngineSpec::build(const Params& knobs,
                                                                                            double rate) const {
    auto values = with_dynamics(knobs, dynamics);
    if (!values) return std::unexpected(std::move(values.error()));
    // A knob that is no number chooses the strings too.
    auto built = [&]() -> std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> {
        if (values->get("engine") >= 0.5) return build_piano_sound(*values, rate, *this);
        return std::make_unique<korvane_core::stream::strings::StringEngine>(*values, rate, seed);
    }();
    // A build frees most of what it allocated (the note model's working lists, measurements,
    // responses before they become convolvers) in the arenas of whichever thread built it.
    korvane_core::stream::layers::trim_heap_soon();
    return built;
}

}  // namespace korvane
