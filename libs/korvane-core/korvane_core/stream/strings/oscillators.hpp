#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "korvane_base/mapped_blocks.hpp"

namespace korvane_core::stream::strings {

// The key of a cache that holds nothing yet: all bits set, a pattern no computation yields.
inline constexpr double kNoKey = std::bit_cast<double>(~std::uint64_t{0});

// One oscillator of a string voice: a complex phasor whose imaginary part is its output.
struct Osc {
    double freq = 0.0;       // Hz at pitch factor 1
    double decay = 0.0;      // own amplitude decay rate, 1/s
    double re = 0.0;         // phasor, real part
    double im = 0.0;         // phasor, imaginary part: the output
    double angle_key = kNoKey;  // angle per sample that sin and cos belong to (compared bit for bit)
    double sin = 0.0;
    double cos = 0.0;
    double gain_key = kNoKey;   // log step per sample that gain_step belongs to (bit for bit)
    double gain_step = 0.0;
};

// The oscillators of a string voice, each field of all of them in an array of its own: the
// control step reads and writes a field of four oscillators as one vector, and the oscillator
// kernels advance the phasors where they lie, with no records to take apart and put together
// again on every step and every run.
//
// Beside an Osc's fields each oscillator has its rotation of the current control period, (c, s):
// the per-sample step (U cos θ, U sin θ). Every array has room for whole fours: the places after
// the last oscillator up to a multiple of four are lanes the vector code reads and writes and
// whose results nobody uses; `pad` fills them with copies of the last oscillator.
//
// Owned by one voice, used on the thread that renders it. Only a copy, `reserve`,
// `reserve_touched` and a `push_back` past the capacity allocate.
class Oscillators {
public:
    Oscillators() noexcept = default;
    Oscillators(const Oscillators& other);
    Oscillators(Oscillators&& other) noexcept;
    Oscillators& operator=(const Oscillators& other);
    Oscillators& operator=(Oscillators&& other) noexcept;
    ~Oscillators();

    enum Field : std::size_t { kFreq, kDecay, kRe, kIm, kAngleKey, kSin, kCos, kGainKey, kGainStep, kC, kS, kFields };

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t capacity() const noexcept { return capacity_; }
    // Where the room lies: the same until a reserve moves it.
    const double* data() const noexcept { return data_; }

    // Room for n oscillators (and the lanes up to a multiple of four); what is held is kept.
    void reserve(std::size_t n);
    // The same, with every page of the room mapped now (see korvane_base::reserve_touched).
    void reserve_touched(std::size_t n);

    void clear() noexcept { size_ = 0; }
    // Appends an oscillator, its rotation zero; grows the room (doubling) when it is full.
    void push_back(const Osc& o);
    // Keeps the first n (n at most size()).
    void truncate(std::size_t n) noexcept { size_ = n < size_ ? n : size_; }
    // Every field of oscillator `from`, rotation included, copied to place `to`.
    void copy(std::size_t from, std::size_t to) noexcept {
        for (std::size_t f = 0; f < kFields; ++f) field(static_cast<Field>(f))[to] = field(static_cast<Field>(f))[from];
    }
    // Keeps, in their order, the oscillators whose phasor (re, im) `keep` accepts, and drops the
    // others, rotations and all. The choice is made for a stretch of oscillators first; then each
    // field of the stretch moves in a loop of its own, four places at a time with AVX2 (`avx2`,
    // as korvane_base::simd::has_avx2() says), else one by one, to the same places.
    template <class Keep>
    void keep_only(Keep&& keep, bool avx2) noexcept {
        std::size_t kept = 0;
        for (std::size_t from = 0; from < size_; from += kStretch) {
            const std::size_t n = size_ - from < kStretch ? size_ - from : kStretch;
            std::uint8_t fours[kStretch / 4] = {};
            for (std::size_t i = 0; i < n; ++i) {
                if (keep(field(kRe)[from + i], field(kIm)[from + i])) fours[i / 4] |= std::uint8_t(1u << (i % 4));
            }
            kept = move_kept(from, n, fours, kept, avx2);
        }
        size_ = kept;
    }
    // The lanes after the last oscillator up to a multiple of four: copies of the last.
    void pad() noexcept;

    // An oscillator's fields, copied out.
    Osc operator[](std::size_t i) const noexcept;
    Osc front() const noexcept { return (*this)[0]; }
    Osc back() const noexcept { return (*this)[size_ - 1]; }

    // A field's array: size() oscillators, then the padding lanes (capacity() places in all).
    double* field(Field f) noexcept { return data_ + f * capacity_; }
    const double* field(Field f) const noexcept { return data_ + f * capacity_; }

    std::span<double> freq() noexcept { return {field(kFreq), size_}; }
    std::span<double> re() noexcept { return {field(kRe), size_}; }
    std::span<double> im() noexcept { return {field(kIm), size_}; }
    std::span<const double> re() const noexcept { return {field(kRe), size_}; }
    std::span<const double> im() const noexcept { return {field(kIm), size_}; }

    // The sum of the oscillators' magnitudes, |re + i im| each as hypot gives it.
    double hypot_sum() const noexcept;
    // Every phasor scaled by g.
    void scale(double g) noexcept;

private:
    static constexpr std::size_t kStretch = 256;

    void release() noexcept;
    // Moves the oscillators of the stretch of n from `from` that `fours` marks (a bit for each of
    // four, the lowest first) to the places from `kept` on, in order; returns the place after the
    // last one moved.
    std::size_t move_kept(std::size_t from, std::size_t n, const std::uint8_t* fours, std::size_t kept,
                          bool avx2) noexcept;

    // kFields arrays of capacity_ places, aligned for whole vectors; its pages come in as they
    // are first written, so room a voice never fills costs nothing.
    double* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // places per field: a multiple of four
};

}  // namespace korvane_core::stream::strings
