#include "orvik/dsp/delay.hpp"

#include <cmath>

#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"

namespace orvik::dsp {

Delay::Delay(double samples) : delay_(samples >= 0.0 ? samples : 0.0) {
    if (delay_ > 1073741824.0) korvane_base::fatal("delay line longer than 2^30 samples");
    buffer_.assign(korvane_base::saturating_cast<std::size_t>(std::ceil(delay_)) + 2, 0.0);
}

double Delay::step(double x) noexcept {
    const std::size_t m = buffer_.size();
    buffer_[pos_] = x;
    // The write position plus the length keeps the read point positive, so the floor is the index.
    const double h = static_cast<double>(pos_ + m) - delay_;
    const std::size_t e = korvane_base::saturating_cast<std::size_t>(std::floor(h));
    const double f = h - static_cast<double>(e);
    const double a = buffer_[e % m];
    const double b = buffer_[(e + 1) % m];
    if (++pos_ == m) pos_ = 0;
    return a + f * (b - a);
}

}  // namespace orvik::dsp
