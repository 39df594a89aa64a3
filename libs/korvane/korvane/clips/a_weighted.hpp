#pragma once
#include "korvane/clips/clip.hpp"

// How loud a clip sounds, as one number for matching versions of the same material to each
// other: its power weighted across frequency by the A curve (0 dB at 1 kHz), in dB. Not a
// calibrated loudness. Runs on the thread that loads clips: it allocates its scratch and its
// own transform plan and lets both go before it returns.
namespace korvane::clips {

// Clips up to 1,048,576 frames are one transform of exactly their length (two points at the
// least); longer ones are measured in whole blocks of 65536 frames whose powers are averaged,
// and the frames after the last whole block are not measured. Digital silence and the empty clip
// give -300 dB. A right channel shorter than the left counts as zeros.
double a_weighted_db(const Clip& clip, double rate);

}  // namespace korvane::clips
