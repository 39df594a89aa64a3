#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane_core::loudness {

// What bringing a take to a loudness did.
struct Levelled {
    double before_lufs = 0.0;    // the take as given
    double after_lufs = 0.0;     // the result
    double peak_db = 0.0;        // true peak of the result, dBFS
    double gain_db = 0.0;        // gain of the pass that was kept
    double limit_db = 0.0;       // deepest limiter reduction of that pass, 0 or more
    double limited_share = 0.0;  // share of its 256-frame steps in which the limiter went below 0.99
    bool at_most = false;        // the target was out of reach: as loud as the gain cap allows

    // The one-line report, e.g. "-14.0 LUFS, true peak -3.2 dB (+6.8 dB from -20.8 LUFS; no limiting)".
    std::string says() const;
};

// Brings the take to `target` LUFS with its true peak held at or under -1 dBTP: one gain into a
// look-ahead limiter, measured and corrected over at most eight passes. The channels are
// replaced by the result, of the same length. Nothing when the take's loudness cannot be
// measured; the take is then left as it was.
//
// The take is held once: each pass reads it a block at a time through a fresh limiter into the
// streaming meters, and the pass that is kept is run once more over the take itself. Besides the
// take it holds the loudness meter's one number per 100 ms and a few blocks. Any thread.
std::optional<Levelled> level_to(std::span<float> left, std::span<float> right, double rate, double target);

}  // namespace korvane_core::loudness
