#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Bringing a decoded file to the rate of the output that plays it, for comparing versions of a
// piece side by side: whole, or block by block as the file is read, with the same result bit for
// bit. Plain code with no shared state; it allocates the result, so callers run it on the thread
// that loads files, never on a sound thread.
namespace korvane_core::audio {

struct Channels {
    std::vector<float> left;
    std::vector<float> right;  // as long as `left`
};

// The conversion of one file taken in pieces: `add` the file's frames in order, then `finish`.
// The output rate is held within 0 to 4294967295 and cut to whole Hz. Equal rates keep every
// sample bit for bit. Otherwise both channels go through Catmull-Rom cubic interpolation in
// double precision, stepping file_rate / rate source frames per output frame; the output stops
// where the four-point neighbourhood would run past the file's end, so a file of two frames or
// fewer gives nothing. A file rate of 0 Hz has no time scale: it gives nothing (the loader
// refuses such files before they get here). Each output frame is made as soon as the frames
// around it have come; only the last three source frames are kept between blocks.
class Resampler {
public:
    Resampler(std::uint32_t file_rate, double rate) noexcept;

    // The output frames a file of `frames` frames gives.
    std::size_t frames_for(std::uint64_t frames) const noexcept;

    // While the file is read, the output may hold a frame or two more than the file's final
    // count (made before its end was known); `finish` takes them back. Room reserved for
    // frames_for(the stated frames) plus these holds a file whose header told its length.
    static constexpr std::size_t PROVISIONAL = 2;

    // The next frames of the file (interleaved stereo, whole frames): the output frames whose
    // neighbourhood they complete are appended to `out`.
    void add(std::span<const float> interleaved, Channels& out);

    // The file has ended: appends the frames that waited for its end, or takes back those it
    // leaves out, so `out` holds frames_for(the file's frames) frames.
    void finish(Channels& out);

private:
    // Output frame `k` from the source frames around it, `frame(j)` giving frame j's two samples.
    template <class Frame>
    void interpolate(std::size_t k, Channels& out, Frame&& frame) const;

    bool same_ = false;     // equal rates: the samples pass through
    bool nothing_ = false;  // no time scale on either side: no output
    double from_ = 0.0, target_ = 0.0, step_ = 0.0;
    std::uint64_t received_ = 0;  // frames of the file so far
    std::size_t next_ = 0;        // the next output frame to make
    std::array<float, 6> tail_{};  // the last up to three frames received, oldest first
    std::size_t kept_ = 0;         // frames in `tail_`
};

// A whole file's `interleaved` stereo samples at `file_rate` Hz as two channels at `rate` Hz,
// as the Resampler makes them.
Channels resample(std::span<const float> interleaved, std::uint32_t file_rate, double rate);

}  // namespace korvane_core::audio
