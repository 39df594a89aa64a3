#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "piano_engine/stream/mics/section.hpp"

// The piano engine's microphones: each hears the block buses with its own weights, filters what
// it hears, widens or narrows it, adds early reflections of its own mono signal and goes into
// the output with its gain; the sum gets a common width and an optional presence filter.
// Built on the constructing thread (everything is allocated there); mix() runs on the engine's
// rendering thread and allocates nothing, takes no lock.
namespace piano_engine::stream::mics {

// One filter per channel.
struct SectionPair {
    Section left;
    Section right;
};

struct Tap {
    std::uint64_t delay = 0;  // samples
    float left = 0;
    float right = 0;
};

// A tapped delay line over a microphone's mono signal.
struct Reflections {
    std::vector<Tap> taps;
    std::vector<float> line;  // power-of-two length; indexed by position masked
    std::uint64_t position = 0;
    std::uint64_t zero_run = 0;  // exact zeros written in a row

    // Feeds mono[0..n) and adds each sample's taps into left and right.
    void run(std::span<const float> mono, std::span<float> left, std::span<float> right) noexcept;
    // Some sample of the line is above 1e-9 in magnitude: it will still be heard.
    bool holds_sound() const noexcept;
};

struct Mic {
    std::vector<SectionPair> sections;  // first to last
    std::optional<Reflections> reflections;
    float gain = 1;
    float body_weight = 1;
    float knock_weight = 1;
    float ring_weight = 1;
    float width = 1;  // 1: unchanged, 0: mono
};

// What the microphones hear: the engine's block buses, each at least n samples.
struct Buses {
    std::span<const float> direct_left, direct_right;
    std::span<const float> body_left, body_right;
    std::span<const float> knock;
    std::span<const float> ring_left, ring_right;
};

class Mics {
public:
    // Every list the mix needs is sized here: a lane pair per microphone, the scratch lists and
    // room for the filter jobs of one stage.
    Mics(std::vector<Mic> mics, std::optional<SectionPair> sum_filter, float gain, float width);

    // Makes left[0..n) and right[0..n) (n at most 1024) from the buses.
    void mix(const Buses& in, std::size_t n, std::span<float> left, std::span<float> right) noexcept;

    // No reflection line still holds sound.
    bool silent() const noexcept;

    const std::vector<Mic>& mics() const noexcept { return mics_; }
    const std::optional<SectionPair>& sum_filter() const noexcept { return sum_filter_; }
    float gain() const noexcept { return gain_; }
    float width() const noexcept { return width_; }

private:
    struct Lane {
        std::vector<float> left, right;
    };

    void filter_stage(std::size_t stage, std::size_t n) noexcept;

    std::vector<Mic> mics_;
    std::vector<Lane> lanes_;
    std::vector<float> scratch_;  // the reflection lines' mono input
    std::vector<float> knock_;
    std::vector<float> sum_left_, sum_right_;
    std::vector<Job> jobs_;  // capacity for two jobs per microphone
    std::optional<SectionPair> sum_filter_;
    float gain_ = 0;
    float width_ = 1;
};

// Mid and side of a pair with the side scaled by width (width 1 leaves the pair as it is).
void set_width(std::span<float> left, std::span<float> right, float width) noexcept;

}  // namespace piano_engine::stream::mics
