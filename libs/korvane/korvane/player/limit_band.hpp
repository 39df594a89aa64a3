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
// deepest limiting in dB (0 when it never acted). Called by renders on their own threads.
//
// The parts are changed in place and are the only copy of the band: the sum and the gains are
// made a few thousand frames at a time. A part is padded where it lies when its vector has room
// for the longest part (render it with that room, `render_offline_watched`'s `room`), else it
// moves once as it grows.
float limit_band(std::vector<BandPart>& parts, double rate);

}  // namespace korvane::player
