#pragma once
#include "korvane/cli/outcome.hpp"
#include "korvane/cli/render.hpp"

namespace korvane {

// The render command with --band-part: each part's channel rendered with its own sound, the parts
// mixed at their band levels through one live limiter, and the limiter's gain applied to every
// part, each written to its own file at its level inside the band (so the files mixed at unity
// give the limited band). Called by run_render after the rate check, on its thread; one engine
// exists at a time, all parts stay in memory until written.
Outcome run_band(const RenderArgs& args);

}  // namespace korvane
