#pragma once
#include <cstddef>
#include <vector>

namespace orvik::dsp {

// A fractional delay with linear interpolation: the amplifier delays its direct (dry) signal by
// the latency of its oversamplers so that the two line up when blended. Built off the audio
// thread (it allocates its buffer there); `step` allocates nothing. A copy carries the buffer.
class Delay {
public:
    // samples: the delay; a negative or NaN delay counts as 0. Stops the program above 2^30
    // samples, which no caller asks for and which would not fit a sensible buffer.
    explicit Delay(double samples);

    // Writes x and returns the signal `delay()` samples ago.
    double step(double x) noexcept;

    double delay() const noexcept { return delay_; }
    std::size_t length() const noexcept { return buffer_.size(); }
    // Where the next sample will be written: it moves with every step.
    std::size_t position() const noexcept { return pos_; }

private:
    std::vector<double> buffer_;
    std::size_t pos_ = 0;
    double delay_ = 0.0;
};

}  // namespace orvik::dsp
