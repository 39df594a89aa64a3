#pragma once
#include <cstddef>

#include "korvane/cli/outcome.hpp"
#include "korvane/cli/render.hpp"

namespace korvane {

// The render command with --band-part: each part's channel rendered with its own sound, the parts
// mixed at their band levels through one live limiter, and the limiter's gain applied to every
// part, each written to its own file at its level inside the band (so the files mixed at unity
// give the limited band). Called by run_render after the rate check, on its thread. Every part is
// checked before any renders; then the parts render side by side on worker threads, as many as
// the processors and the memory allow, each building, using and dropping its own engine. Files
// and mix come out bit for bit as rendering one part after another gives them, and what the
// command prints is the same. All parts stay in memory until written.
Outcome run_band(const RenderArgs& args);

// The same with at most `most_threads` parts rendering at once (1: one after another).
Outcome run_band(const RenderArgs& args, std::size_t most_threads);

}  // namespace korvane
