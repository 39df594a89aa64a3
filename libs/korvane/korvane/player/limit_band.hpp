#pragma once
#include <vector>

namespace korvane::player {

// One part of a band: its stereo take and its band level as a factor.
struct BandPart {
    std::vector<float> left, right;
    float level = 1.0f;
};

// Limits a band as the live player would limit the parts played together: every part padded
// with silence to the longest, the parts summed at their levels through one live limiter (with
// the player's 6 dB of volume headroom), and the gain it applied at each frame put back onto
// every part at its level, so the parts' files mixed at unity give the limited band. Returns the
// deepest limiting in dB (0 when it never acted). The parts are changed in place; allocates the
// sums and the gain trace. Called by renders on their own threads.
float limit_band(std::vector<BandPart>& parts, double rate);

}  // namespace korvane::player
