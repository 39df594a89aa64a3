#pragma once
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "korvane_base/fft.hpp"
#include "korvane_base/splitmix.hpp"


namespace piano_engine::residual {

// The level course of one band of a strike's residual noise.
struct BandEnvelope {
    double level_db = 0;     // level at the peak, against the note's partials
    double peak_s = 0;       // time of the peak after the strike
    double early_slope = 0;  // dB/s during the 0.1 s after the peak
    double late_slope = 0;   // dB/s after that
    friend bool operator==(const BandEnvelope&, const BandEnvelope&) = default;
};

inline constexpr std::size_t BANDS = 24;
using Envelopes = std::array<std::optional<BandEnvelope>, BANDS>;
using Rows = std::vector<std::vector<std::optional<BandEnvelope>>>;  // [velocity][band]

// The frames a residual is made of: FRAME samples each, one every HOP samples, overlap-added.
inline constexpr std::size_t FRAME = 512;
inline constexpr std::size_t HOP = 128;
inline constexpr std::size_t BINS = FRAME / 2 + 1;

struct Residual;

// Everything one strike's residual is made from (see Residual::plan): its table, its bands'
// envelopes and gains, the note's reference level, its seed, rate, stereo spread and time scale,
// and the gain every finished sample is multiplied by (the velocity's, when the engine measured
// its dynamics). Small, as it travels with a note's description.
struct Plan {
    const Residual* table = nullptr;
    Envelopes envelopes{};
    std::array<double, BANDS> gains{};
    double reference = 0;
    std::uint64_t seed = 0;
    double rate = 0;
    double spread = 0;
    double time_scale = 1;
    std::optional<double> gain;
    friend bool operator==(const Plan&, const Plan&) = default;
};

struct RenderScratch;

// A residual rendered as it is played: each call makes only the frames whose samples it needs,
// so a strike costs the frames of its first samples rather than 0.4 s of them (some 300
// transforms), and the rest comes a hop at a time while the note sounds. The samples are the
// ones a whole render makes, bit for bit: the same frames in the same order, from the same draws.
//
// Threads: one owner at a time (a voice on the engine's rendering thread); nothing here
// allocates, frees or locks while the lists it appends to have room for length() samples.
class Stream {
public:
    // A stream never started. Its per-bin tables and frame sums (most of its 12 kB) are left
    // unwritten until start writes them whole, so that a stream kept for a voice that may never
    // sound holds no memory beyond its first page until then: whoever renders in it on a thread
    // that must meet no fresh page has its pages mapped first (korvane_base::populate).
    Stream() noexcept {}

    // Starts the residual of `plan` afresh; nothing is made yet.
    void start(const Plan& plan) noexcept;
    // No residual any more (and none made).
    void stop() noexcept;
    // Every sample is made (true for a stream never started or stopped).
    bool done() const noexcept { return frame_ * HOP >= length_; }
    // The residual's length in samples on each side.
    std::size_t length() const noexcept { return length_; }
    // Appends the next samples to `left` (and to `right`, for a stereo pair) until `left` holds
    // at least `until` of them or the residual is complete, in whole hops.
    void render_until(std::size_t until, RenderScratch& scratch, std::vector<float>& left, std::vector<float>& right) noexcept;

private:
    // Frame `frame_` into the sums, then the hop of finished samples out of them.
    void next_frame(RenderScratch& scratch, std::vector<float>& left, std::vector<float>& right) noexcept;
    void hop_out(std::array<double, FRAME>& sums, std::vector<float>& out) noexcept;

    // What a stream never started reads, first, so that it lies on the object's first page.
    std::size_t frame_ = 0, length_ = 0, fade_ = 0, fade_from_ = 0;
    korvane_base::SplitMix64 rng1_{0}, rng2_{0};  // the two sides' phase draws
    Plan plan_{};
    // Written by start. Per bin: its band (-1: none) and its stereo mix; per band, how many bins
    // it has; the overlapping frames' sums.
    std::array<std::int16_t, BINS> band_of_;
    std::array<double, BINS> stereo_;
    std::array<std::uint32_t, BANDS> count_;
    std::array<double, FRAME> sums1_, sums2_;
};

// What the renderers below work in, for a caller that renders note after note on a thread that
// must not allocate, free or lock: sized once by its constructor (which takes the transforms'
// plans, under the FFT planner's lock) and reused by every render at that rate. The frames'
// transform runs on aligned storage, where the FFT library's vector code may take it: the
// residual's 300-odd transforms a note cost twice as much on arrays of any alignment. With `longest_tap`
// (seconds) above 0 it also holds the pick tap's plans for every length a tap of up to that time
// constant takes, on storage aligned for them (plans that may meet any array allocate scratch on
// every call at the longer lengths). A render that needs more than it holds (a longer tap) plans
// and grows it.
struct RenderScratch {
    explicit RenderScratch(double rate = 0, double longest_tap = 0);
    korvane_base::fft::AlignedVector<std::complex<double>> spectrum1, spectrum2;
    korvane_base::fft::AlignedVector<double> frame;
    korvane_base::fft::AlignedVector<std::complex<double>> tap_spectrum;
    korvane_base::fft::AlignedVector<double> tap_samples;
    std::shared_ptr<const korvane_base::fft::RealFft<double>> plan;
    // By length: 256, 512, 1024, ...
    std::vector<std::shared_ptr<const korvane_base::fft::RealFft<double>>> tap_plans;
    // The state of a whole render (render_into), kept here rather than on the caller's stack.
    Stream whole;
};

// The samples of a guitar pick's tap with time constant `tau` (s) at `rate`: eight time
// constants, at least 64.
std::size_t tap_length(double rate, double tau) noexcept;

// The measured attack residual of a piano or guitar: band envelopes per key and velocity. Built
// once per process from its embedded document and read by any number of threads.
struct Residual {
    std::vector<double> band_edges;                   // 25 edges of the 24 bands, Hz
    std::vector<double> velocities;                   // ascending
    std::vector<std::pair<std::uint8_t, Rows>> notes;  // sorted by MIDI note, at least one

    // Reads a document; nothing when it does not read, has other than 25 edges or no note.
    static std::optional<Residual> parse(std::string_view text);

    // One key's envelope of a band at a velocity, between the velocity rows around it.
    static std::optional<BandEnvelope> env_at(const Rows& rows, const std::vector<double>& velocities,
                                              double velocity, std::size_t band) noexcept;

    // The 24 envelopes of a MIDI note at a velocity, between the measured keys around it.
    Envelopes envelopes(std::uint8_t note, double velocity) const noexcept;

    // A strike's residual as samples at `rate`: at most 0.4 s of noise, each band following its
    // envelope (times divided, slopes multiplied by `time_scale`) at `gains[band]` times the
    // note's reference level, its phases drawn from `seed`. The second list is the right of a
    // stereo pair, filled only when `spread` > 0, its low bins kept close to the first's. Any
    // thread at once; allocates the two lists and one frame's scratch.
    std::pair<std::vector<float>, std::vector<float>> render_at(const Envelopes& envelopes, const std::array<double, BANDS>& gains,
                                                                double reference, std::uint64_t seed, double rate, double spread,
                                                                double time_scale) const;
    // What render_at would render from, to be rendered as it is played (Stream); `gain` is
    // applied to every finished sample. Any thread; allocates nothing.
    Plan plan(const Envelopes& envelopes, const std::array<double, BANDS>& gains, double reference, std::uint64_t seed,
              double rate, double spread, double time_scale, std::optional<double> gain = std::nullopt) const noexcept;
    // The same into `left` and `right` (replacing what they held), working in `scratch`: allocates
    // nothing when they and the scratch have room for 0.4 s at `rate`, and takes no lock.
    void render_into(const Envelopes& envelopes, const std::array<double, BANDS>& gains, double reference, std::uint64_t seed,
                     double rate, double spread, double time_scale, RenderScratch& scratch, std::vector<float>& left,
                     std::vector<float>& right) const;

    // A guitar pick's tap: a burst of the bands' peak levels from 500 Hz up, at `gain` times the
    // reference level, dying with time constant `tau` (s). Any thread; allocates.
    std::vector<float> pick_tap(const Envelopes& envelopes, double gain, double reference, std::uint64_t seed, double rate, double tau) const;
    // The same into `out`, working in `scratch`.
    void pick_tap_into(const Envelopes& envelopes, double gain, double reference, std::uint64_t seed, double rate, double tau,
                       RenderScratch& scratch, std::vector<float>& out) const;

    // The piano's residual; nullptr when absent.
    static const Residual* grand();
    // The residual of the measured guitar "nylon" or "steel" (exact); nullptr for other names.
    static const Residual* guitar(std::string_view name);
};

// The document form of a guitar's thump levels: velocities and a map from key text to one level
// (or null) per velocity.
struct ThumpTable;

// A guitar's body thump levels, dB against the note's level: rows sorted by MIDI note.
struct ThumpRows {
    std::vector<double> velocities;
    std::vector<std::pair<std::uint8_t, std::vector<std::optional<double>>>> rows;

    // Reads a thump document; keys that are no number from 0 to 255 lose only their row.
    static std::optional<ThumpRows> parse(std::string_view text);

    // The thump level of a MIDI note at a velocity, between the measured notes and columns
    // around it; nothing where neither side has a value.
    std::optional<double> level_db(std::uint8_t note, double velocity) const noexcept;
};

// The thump rows of the measured guitar "nylon" or "steel" (exact); nullptr for other names or
// when the document did not read.
const ThumpRows* body_thump(std::string_view guitar);

}  // namespace piano_engine::residual
