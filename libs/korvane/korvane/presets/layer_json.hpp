#pragma once
#include <cstddef>

#include <nlohmann/json.hpp>

#include "korvane_core/params/params.hpp"
#include "korvane_core/stream/layers/settings.hpp"

// One slot of a layered preset document as the writers of the application's sound put it: the
// plug-in's kept sound text and the layered preset files. Pure; it allocates the object it gives,
// so callers run it off the audio thread.
namespace korvane {

// The layer object of slot `slot` (0 to 3): "base" "default", "channels" ("all" for every
// channel, else the channel numbers 1 to 16 ascending), "delay" and "level" (the 32-bit mix
// values widened), "octave", "params" (the first 145 knobs by name, non-finite values as null
// when written), "slot" ("A" to "D"), and the piano block and per-key curves when the sound has
// them. The keys come out in byte order.
nlohmann::json layer_json(std::size_t slot, const korvane_core::stream::layers::LayerSettings& mix,
                          const korvane_core::params::Params& sound);

}  // namespace korvane
