#pragma once
#include <cstddef>
#include <vector>

namespace korvane::player {

// The live player's volume stage adds 6 dB before its limiter (at volume 0); renders that limit
// as it does take the 6 dB back off afterwards.
inline constexpr float VOLUME_HEADROOM = 1.9952624f;
inline constexpr float HEADROOM_BACK = 0.5011872f;
// The live player limits in blocks of this many frames; limiting in the same runs gives the same gains.
inline constexpr std::size_t LIVE_RUN = 128;

// Runs a rendered take through the limiter exactly as the live player's output stage would at a
// band level of `level_db` with the volume at 0: the level plus the player's 6 dB of volume
// headroom into the live limiter (ceiling -1 dBFS, slow level-follow), the limiter's look-ahead
// delay taken back out so the result lines up with the input, then 6 dB down again. So the take
// keeps the raw level the band's other parts share, less what the limiter took, and its peaks
// stay at or below 0.891 × 0.5011872 (about -7 dBFS).
//
// Both channels are changed in place and come out as long as the longer of them (equal lengths
// are kept). Returns the deepest reduction in dB (0 or more; 0 for an empty take). Called by the
// tool's render command on its own thread; allocates the look-ahead's padding.
float limit_as_live(std::vector<float>& left, std::vector<float>& right, float level_db, double rate);

}  // namespace korvane::player
