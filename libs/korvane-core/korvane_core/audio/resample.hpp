#pragma once
#include <cstdint>
#include <span>
#include <vector>

// Bringing a decoded file to the rate of the output that plays it, for comparing versions of a
// piece side by side. A plain function with no state; it allocates the result, so callers run it
// on the thread that loads files, never on a sound thread.
namespace korvane_core::audio {

struct Channels {
    std::vector<float> left;
    std::vector<float> right;  // as long as `left`
};

// `interleaved` stereo samples (a trailing odd sample is no frame) at `file_rate` Hz as two
// channels at `rate` Hz, the rate held within 0 to 4294967295 and cut to whole Hz. Equal rates
// keep every sample bit for bit. Otherwise both channels go through Catmull-Rom cubic
// interpolation in double precision, stepping file_rate / rate source frames per output frame;
// the output stops where the four-point neighbourhood would run past the file's end, so a file
// of two frames or fewer comes back empty. A file rate of 0 Hz has no time scale: it gives
// nothing (the loader refuses such files before they get here).
Channels resample(std::span<const float> interleaved, std::uint32_t file_rate, double rate);

}  // namespace korvane_core::audio
