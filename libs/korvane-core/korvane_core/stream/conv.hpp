#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "korvane_base/fft.hpp"
#include "korvane_core/stream/conv_staged.hpp"
#include "korvane_core/stream/engine.hpp"

namespace korvane_core::stream::conv {

using Complex = std::complex<float>;
using Plan = std::shared_ptr<const korvane_base::fft::RealFft<float>>;
template <typename T>
using Aligned = korvane_base::fft::AlignedVector<T>;

// Spectra sit in their arrays at a stride rounded up to whole 64-byte lines, so that every one
// starts aligned: the FFT library runs its vector code only on aligned arrays (on others it takes
// its scalar code, at a third of the speed or less), and the products load whole lines.
constexpr std::size_t stride_of(std::size_t bins) noexcept {
    constexpr std::size_t per_line = korvane_base::fft::kAlignment / sizeof(Complex);
    return (bins + per_line - 1) / per_line * per_line;
}

// The part of a long response after its first 16384 samples, convolved in 8192-sample blocks
// with a 16384-point transform. In pieces its forward transform, products and inverse transform
// go in even shares over each late block (the transforms cut into StagedFft's steps), so that no
// piece carries a whole transform; in whole blocks each transform runs whole, at a phase that sets
// the convolvers of one room 128 samples apart. The result is delayed by exactly 16384 samples,
// which is where the head ends, so head and late part join without a seam and without latency.
class Late {
public:
    // tail: the response from its sample 16384 on; phase 0 to 3.
    Late(std::span<const float> tail, unsigned phase);

    // Feeds a piece of input (any length) and adds the late part's output into out (at least as
    // long as in). `staged`: the transforms in steps over the block (for pieces), else each whole
    // at its moment (for whole blocks, where steps would only add their own cost).
    void run(std::span<const float> in, std::span<float> out, bool staged) noexcept;

    // Nothing left to transform, multiply or play: every ring slot and every buffer is silent.
    bool settled() const noexcept;
    bool acc_used() const noexcept { return acc_used_; }

    // Moves the block position on by count samples of silence; only valid while settled() and
    // !acc_used(), when the full steps would do nothing but this.
    void skip_silence(std::size_t count) noexcept;

    void rest() noexcept;

    std::uint64_t transforms() const noexcept { return transforms_; }

private:
    friend class Convolver;

    const Complex* ring_at(std::size_t slot) const noexcept {
        return (source_ != nullptr ? source_->ring_ : ring_).data() + slot * kStride;
    }

    enum Unit : std::uint8_t { kForward, kOlder, kNewest, kInverse };

    void steps(std::size_t received) noexcept;
    void unit(Unit u) noexcept;
    void product(std::size_t partition) noexcept;
    void finish_inverse() noexcept;
    void next_block() noexcept;

    static constexpr std::size_t kBlock = 8192;
    static constexpr std::size_t kBins = kBlock + 1;
    static constexpr std::size_t kStride = stride_of(kBins);

    Aligned<Complex> parts_;  // m spectra of kBins, kStride apart
    Aligned<Complex> ring_;   // m spectra of kBins, kStride apart
    std::vector<bool> silent_;
    std::vector<float> older_, newer_, filling_;
    std::vector<float> playing_, next_out_;
    Aligned<float> time_;
    Aligned<Complex> acc_;
    Plan forward_;
    StagedFft staged_;
    std::size_t m_ = 1;
    std::size_t live_slots_ = 0;
    std::size_t ring_pos_ = 0;
    std::size_t fill_pos_ = 0;
    // The schedule in whole blocks, in samples received: the forward transform at fft_at_, the
    // products from mac_at_ to mac_end_, the inverse transform at mac_end_.
    std::size_t fft_at_ = 0;
    std::size_t mac_at_ = 0;
    std::size_t mac_end_ = 0;
    std::size_t fft_steps_ = 0;
    std::size_t ifft_steps_ = 0;
    // The work in pieces, one entry per share: 32 forward steps, m products, 32 inverse steps.
    std::vector<Unit> order_;
    std::size_t units_done_ = 0;
    std::size_t unit_offset_ = 0;  // below kBlock
    std::size_t older_done_ = 0;  // products of the older spectra (partitions 1 on) done
    bool staged_run_ = true;
    std::size_t macs_done_ = 0;
    bool playing_silent_ = true;
    bool next_silent_ = true;
    bool older_silent_ = true;
    bool newer_silent_ = true;
    bool filling_silent_ = true;
    bool fft_done_ = false;
    bool ifft_done_ = false;
    bool acc_used_ = false;
    std::uint64_t transforms_ = 0;
    // Another late part fed the same input, run just before this one in each call, whose input
    // spectra this one reads instead of transforming its own (set through its Pair). Its phase
    // may differ: the newest spectrum's product comes after the last forward step at any phase.
    const Late* source_ = nullptr;
};

// Zero-latency uniformly partitioned overlap-save convolver of one mono float stream with a fixed
// impulse response. The head covers the response with 1024-sample partitions (2048-point
// transforms); an optional late part takes over from sample 16384. Silent input costs nothing once
// the tail has died away. In pieces, the first 1024 taps go through 128-sample partitions
// (256-point transforms): a piece that holds a whole aligned 128-sample stretch gets that stretch
// from one product sum and one inverse transform; otherwise the newest 128 taps are summed
// directly sample by sample and the older ones come from the stretches before.
//
// Drive one convolver in one mode for its whole life: whole 1024-sample blocks with process(), or
// pieces of any length with process_chunk(). Input and output must not overlap: the late part
// reads the input after the head has written the output. Everything is allocated here;
// processing, busy() and rest() allocate nothing.
class Convolver {
public:
    // The partition is the engine block, so a block in gives its block out with no latency.
    static constexpr std::size_t kBlock = BLOCK_FRAMES;
    static constexpr std::size_t kBins = kBlock + 1;
    static constexpr std::size_t kStride = stride_of(kBins);
    // The short partitions of the first 1024 taps, in pieces: partition j (0 to kSmallParts)
    // holds taps 128 j to 128 j + 127.
    static constexpr std::size_t kSmall = 128;
    static constexpr std::size_t kSmallBins = kSmall + 1;
    static constexpr std::size_t kSmallParts = kBlock / kSmall - 1;
    static constexpr std::size_t kSmallStride = stride_of(kSmallBins);
    // Where the late part starts, and the shortest response that gets one.
    static constexpr std::size_t kLateStart = 16384;
    static constexpr std::size_t kLateMinimum = 24576;

    // What the head makes of its response: the spectra of its 1024-sample partitions, those of
    // its first 1024 taps in 128-sample partitions, and those taps in reverse. It depends on the
    // response alone and never changes, so the convolvers of one response (the engines of one
    // sound) may share it, read from any thread.
    struct Head {
        std::size_t partitions = 1;
        Aligned<Complex> parts;        // partitions spectra of kBins, kStride apart
        std::size_t small_count = 0;   // short partitions past the first that hold taps
        Aligned<Complex> small_parts;  // small_count + 1 spectra of kSmallBins, kSmallStride apart
        std::vector<float> taps;       // response samples 1023 down to 0
    };
    // The head of a convolver covering the whole response. Allocates.
    static std::shared_ptr<const Head> head_of(std::span<const float> response);

    // A convolver whose head covers the whole response (an empty response acts as silence).
    explicit Convolver(std::span<const float> response);
    // The same over a head made before: the same output, bit for bit.
    explicit Convolver(std::shared_ptr<const Head> head);

    // With a late part when the response has kLateMinimum samples or more, otherwise exactly the
    // plain convolver. phase (0 to 3) sets a room's stages apart: in whole blocks their late
    // transforms by 128 samples each, in pieces their head blocks by 256 (the output is the same).
    static Convolver with_late(std::span<const float> response, unsigned phase);

    // Convolves exactly one block of 1024 samples; both spans hold at least 1024, and the first
    // 1024 output samples are overwritten.
    void process(std::span<const float> in, std::span<float> out) noexcept;

    // Convolves a piece of any length into the first in.size() samples of out (out at least as
    // long). Output sample t depends on input samples up to t only.
    void process_chunk(std::span<const float> in, std::span<float> out) noexcept;

    // True while the convolver may still produce a non-zero sample without further input.
    bool busy() const noexcept;

    // Forgets all sound: the next output is silence until new input arrives.
    void rest() noexcept;

    bool has_late() const noexcept { return late_.has_value(); }

    // Forward and inverse transforms run so far, head and late part together.
    std::uint64_t transforms() const noexcept;

private:
    friend class Pair;

    static Convolver with_late(std::span<const float> response, unsigned head_phase, unsigned late_phase);

    // Reads its input spectra, head and late part, from `source` (null: its own) instead of
    // transforming its own. Only for a convolver built like source (same length and head phase)
    // that is fed the same input just after it; renewed before each call, as the two may have
    // moved.
    void follow(const Convolver* source) noexcept;
    // Partitions of the late part (0 without one).
    std::size_t late_partitions() const noexcept;
    // Frees the rings of a convolver that will only follow (at construction).
    void give_up_rings();
    const Complex* ring_at(std::size_t slot) const noexcept {
        return (source_ != nullptr ? source_->ring_ : ring_).data() + slot * kStride;
    }

    // process() in three: the input block taken in (false: nothing to sum, out silenced), the
    // head's products, then the inverse transform and the late part. A Pair sums its two
    // convolvers' products in between.
    bool block_start(std::span<const float> in, std::span<float> out) noexcept;
    void block_finish(std::span<const float> in, std::span<float> out, bool summed) noexcept;
    void take_in(const float* block, bool block_silent) noexcept;
    void add(std::size_t partition, std::size_t slot) noexcept;
    void inverse_into(float* out) noexcept;
    void block_end() noexcept;
    void spread_to(std::size_t target) noexcept;
    void small_forward(const float* block) noexcept;
    void small_sum(std::size_t first, std::size_t newest_slot, float* out) noexcept;
    void small_whole(const float* in, float* out) noexcept;
    void small_rest() noexcept;
    void take_sample(float x, std::size_t at) noexcept;

    std::shared_ptr<const Head> head_;
    Aligned<Complex> ring_;   // n spectra of kBins, kStride apart
    std::vector<float> prev_;
    Aligned<float> time_;
    Aligned<Complex> acc_;
    std::vector<float> hist_;  // each input sample twice, so the last 1024 lie contiguous
    std::vector<float> fill_;
    std::vector<float> over_;
    std::vector<bool> silent_;
    Plan forward_, inverse_;
    Plan small_plan_;
    Aligned<Complex> small_ring_;   // kSmallParts + 1 spectra: the newest stretches' pairs
    Aligned<Complex> small_acc_;
    std::vector<float> small_prev_, small_over_;
    Aligned<float> small_time_;
    std::size_t small_count_ = 0;  // the head's
    std::size_t small_pos_ = 0;    // the ring slot the next stretch goes to
    bool small_zero_ = true;  // ring, previous stretch and small_over_ all zero
    std::size_t n_ = 1;  // the head's partitions
    std::size_t ring_pos_ = 0;
    std::size_t quiet_ = 0;
    std::size_t hist_pos_ = 0;
    std::size_t zero_run_ = kBlock;
    std::size_t fill_pos_ = 0;
    std::size_t macs_done_ = 0;
    std::optional<Late> late_;
    bool prev_silent_ = true;
    bool acc_used_ = false;
    bool over_zero_ = true;
    std::uint64_t transforms_ = 0;
    const Convolver* source_ = nullptr;  // see follow()
};

// Two responses heard from one input, as a room hears one source at both ears: two convolvers
// that share one set of input spectra. The second reads the first's instead of transforming the
// same input again, which saves a forward transform per block; in whole blocks the head's
// products of both run in one pass that reads each input spectrum once, and the late parts' as
// the second reads each spectrum just after the first did. The products are bound by memory
// traffic, so this is most of the saving. With responses of one length, the same output as two
// Convolvers of that phase, bit for bit.
//
// Drive it in one mode for its whole life, as a Convolver. Input and outputs must not overlap,
// nor the two outputs each other. Everything is allocated here; processing, busy() and rest()
// allocate nothing. A Pair may be moved between calls: the sharing is renewed on every call.
class Pair {
public:
    // The shorter response is padded with silence to the longer one's length, so that both keep
    // their spectra in the same ring slots. phase as Convolver::with_late for the first; the
    // second shares its head's blocks, which its spectra need, but runs its late part at the next
    // phase (3 wraps to 0), so that the heavy steps of the two still fall apart.
    Pair(std::span<const float> first, std::span<const float> second, unsigned phase);

    void process(std::span<const float> in, std::span<float> first_out, std::span<float> second_out) noexcept;
    // Pieces of at most one block (1024 frames); a longer one stops the program.
    void process_chunk(std::span<const float> in, std::span<float> first_out, std::span<float> second_out) noexcept;

    bool busy() const noexcept { return first_.busy() || second_.busy(); }
    void rest() noexcept;
    bool has_late() const noexcept { return first_.has_late(); }
    std::uint64_t transforms() const noexcept { return first_.transforms() + second_.transforms(); }

private:
    // In pieces the first may run up to a piece ahead into the next late block, and its forward
    // steps there overwrite the slot of the oldest partition. The second has only inverse steps
    // left by then while a piece spans fewer than their 32 shares: up to this many partitions
    // with pieces of 1024. Longer late parts transform their input twice in pieces.
    static constexpr std::size_t kMaxSharedInPieces = 160;

    Convolver first_, second_;
    bool share_in_pieces_ = true;
};

}  // namespace korvane_core::stream::conv
