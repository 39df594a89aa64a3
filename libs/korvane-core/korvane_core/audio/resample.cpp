#include "korvane_core/audio/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "korvane_base/numeric.hpp"

namespace korvane_core::audio {

Resampler::Resampler(std::uint32_t file_rate, double rate) noexcept
    : from_(static_cast<double>(file_rate)), target_(std::trunc(korvane_base::limit(rate, 0.0, 4294967295.0))) {
    same_ = from_ == target_;
    nothing_ = !same_ && (file_rate == 0 || !(target_ > 0.0));
    step_ = nothing_ ? 0.0 : from_ / target_;
}

std::size_t Resampler::frames_for(std::uint64_t frames) const noexcept {
    if (same_) return static_cast<std::size_t>(frames);
    if (nothing_) return 0;
    const double inner = frames > 2 ? static_cast<double>(frames - 2) : 0.0;
    // The second bound keeps frames i + 1 and i + 2 inside the file for every output frame, so
    // only the first frame's left neighbour ever needs holding at the edge.
    return std::min(
        korvane_base::saturating_cast<std::size_t>(std::floor(static_cast<double>(frames) * target_ / from_)),
        korvane_base::saturating_cast<std::size_t>(std::floor(inner / step_)));
}

template <class Frame>
void Resampler::interpolate(std::size_t k, Channels& out, Frame&& frame) const {
    const double x = static_cast<double>(k) * step_;
    const double fi = std::floor(x);
    const double t = x - fi;
    const auto i = static_cast<std::uint64_t>(fi);
    const float* p0 = frame(i == 0 ? 0 : i - 1);
    const float* p1 = frame(i);
    const float* p2 = frame(i + 1);
    const float* p3 = frame(i + 2);
    for (std::size_t c = 0; c < 2; ++c) {
        const double a = p0[c], b = p1[c], d = p2[c], e = p3[c];
        const double c1 = 0.5 * (d - a);
        const double c2 = a - 2.5 * b + 2.0 * d - 0.5 * e;
        const double c3 = -0.5 * a + 1.5 * b - 1.5 * d + 0.5 * e;
        (c == 0 ? out.left : out.right).push_back(static_cast<float>(((c3 * t + c2) * t + c1) * t + b));
    }
}

void Resampler::add(std::span<const float> interleaved, Channels& out) {
    const std::size_t n = interleaved.size() / 2;
    if (n == 0 || nothing_) {
        received_ += nothing_ ? n : 0;
        return;
    }
    if (same_) {
        for (std::size_t k = 0; k < n; ++k) {
            out.left.push_back(interleaved[2 * k]);
            out.right.push_back(interleaved[2 * k + 1]);
        }
        received_ += n;
        return;
    }
    const std::uint64_t start = received_, end = received_ + n;
    // Frames before this block come from the tail, which always reaches back far enough: the
    // first frame still to make waited for a frame at `start` or later, so it needs none older
    // than start - 3.
    const auto frame = [&](std::uint64_t j) -> const float* {
        if (j >= start) return interleaved.data() + 2 * (j - start);
        return tail_.data() + 2 * (kept_ - (start - j));
    };
    // Each frame is made once the frames around it have come. The file's end may still take back
    // the last one or two (the count is fixed only by the final length); `finish` does that.
    for (;;) {
        const auto i = static_cast<std::uint64_t>(std::floor(static_cast<double>(next_) * step_));
        if (i + 2 >= end) break;
        interpolate(next_, out, frame);
        ++next_;
    }
    // The new tail: the last three frames of the old tail and this block together.
    std::array<float, 6> tail{};
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(3, end));
    for (std::size_t f = 0; f < keep; ++f) {
        const float* p = frame(end - keep + f);
        tail[2 * f] = p[0];
        tail[2 * f + 1] = p[1];
    }
    tail_ = tail;
    kept_ = keep;
    received_ = end;
}

void Resampler::finish(Channels& out) {
    if (same_ || nothing_) return;
    const std::size_t count = frames_for(received_);
    if (next_ > count) {
        // Made while the file still went on; its end leaves them out.
        const std::size_t extra = std::min(next_ - count, out.left.size());
        out.left.resize(out.left.size() - extra);
        out.right.resize(out.right.size() - extra);
        next_ = count;
        return;
    }
    // What is left needs a neighbour at or past the file's end: each is held at the last frame,
    // which at extreme rate ratios rounding may ask for.
    const auto frame = [&](std::uint64_t j) -> const float* {
        const std::uint64_t last = received_ - 1;
        return tail_.data() + 2 * (kept_ - (received_ - std::min(j, last)));
    };
    for (; next_ < count; ++next_) interpolate(next_, out, frame);
}

Channels resample(std::span<const float> interleaved, std::uint32_t file_rate, double rate) {
    Resampler r(file_rate, rate);
    Channels out;
    const std::size_t frames = interleaved.size() / 2;
    const std::size_t room = r.frames_for(frames) + Resampler::PROVISIONAL;
    out.left.reserve(room);
    out.right.reserve(room);
    r.add(interleaved.first(2 * frames), out);
    r.finish(out);
    return out;
}

}  // namespace korvane_core::audio
