#include "korvane_core/stream/conv.hpp"

#include <algorithm>

#include "korvane_base/fatal.hpp"
#include "korvane_base/simd.hpp"
#include "korvane_core/silence.hpp"
#include "korvane_core/stream/conv_mac.hpp"

namespace korvane_core::stream::conv {

std::shared_ptr<const Convolver::Head> Convolver::head_of(std::span<const float> response) {
    const auto forward = korvane_base::fft::RealFft<float>::plan_aligned(2 * kBlock);
    auto head = std::make_shared<Head>();
    head->partitions = std::max<std::size_t>(1, (response.size() + kBlock - 1) / kBlock);
    head->parts.assign(head->partitions * kStride, Complex{});
    Aligned<float> time(2 * kBlock, 0.0f);
    for (std::size_t i = 0; i < head->partitions; ++i) {
        std::fill(time.begin(), time.end(), 0.0f);
        const std::size_t begin = std::min(response.size(), i * kBlock);
        const std::size_t end = std::min(response.size(), begin + kBlock);
        std::copy(response.begin() + begin, response.begin() + end, time.begin());
        forward->forward(time.data(), head->parts.data() + i * kStride);
    }
    head->taps.assign(kBlock, 0.0f);
    for (std::size_t k = 0; k < kBlock; ++k) {
        const std::size_t index = kBlock - 1 - k;
        if (index < response.size()) head->taps[k] = response[index];
    }

    head->small_count =
        response.size() <= kSmall ? 0 : std::min(kSmallParts, (std::min(response.size(), kBlock) - 1) / kSmall);
    const auto small_plan = korvane_base::fft::RealFft<float>::plan_aligned(2 * kSmall);
    head->small_parts.assign((head->small_count + 1) * kSmallStride, Complex{});
    Aligned<float> small_time(2 * kSmall, 0.0f);
    for (std::size_t j = 0; j <= head->small_count; ++j) {
        std::fill(small_time.begin(), small_time.end(), 0.0f);
        const std::size_t begin = std::min(response.size(), j * kSmall);
        const std::size_t end = std::min(response.size(), begin + kSmall);
        std::copy(response.begin() + begin, response.begin() + end, small_time.begin());
        small_plan->forward(small_time.data(), head->small_parts.data() + j * kSmallStride);
    }
    return head;
}

Convolver::Convolver(std::span<const float> response) : Convolver(head_of(response)) {}

Convolver::Convolver(std::shared_ptr<const Head> head)
    : head_(std::move(head)), forward_(korvane_base::fft::RealFft<float>::plan_aligned(2 * kBlock)), inverse_(forward_) {
    korvane_base::simd::has_avx2();  // settle the processor test here, not on the audio thread
    n_ = head_->partitions;
    ring_.assign(n_ * kStride, Complex{});
    silent_.assign(n_, true);
    prev_.assign(kBlock, 0.0f);
    time_.assign(2 * kBlock, 0.0f);
    acc_.assign(kBins, Complex{});
    hist_.assign(2 * kBlock, 0.0f);
    fill_.assign(kBlock, 0.0f);
    over_.assign(kBlock, 0.0f);

    small_count_ = head_->small_count;
    small_plan_ = korvane_base::fft::RealFft<float>::plan_aligned(2 * kSmall);
    small_ring_.assign((kSmallParts + 1) * kSmallStride, Complex{});
    small_acc_.assign(kSmallBins, Complex{});
    small_prev_.assign(kSmall, 0.0f);
    small_time_.assign(2 * kSmall, 0.0f);
    small_over_.assign(kSmall, 0.0f);
}

Convolver Convolver::with_late(std::span<const float> response, unsigned phase) {
    return with_late(response, phase, phase);
}

Convolver Convolver::with_late(std::span<const float> response, unsigned head_phase, unsigned late_phase) {
    if (head_phase > 3 || late_phase > 3) korvane_base::fatal("late phase");
    if (response.size() < kLateMinimum) return Convolver(response);
    Convolver c(response.first(kLateStart));
    c.late_.emplace(response.subspan(kLateStart), late_phase);
    // In pieces, the stages of one room end their 1024-sample blocks (two transforms each) 256
    // samples apart, as if each had heard 256 × phase samples of silence more.
    c.fill_pos_ = 256 * std::size_t{head_phase};
    return c;
}

void Convolver::take_in(const float* block, bool block_silent) noexcept {
    if (block_silent && prev_silent_) {
        silent_[ring_pos_] = true;
        return;
    }
    prev_silent_ = block_silent;
    silent_[ring_pos_] = false;
    if (source_ != nullptr) return;  // the source has just put this block's spectrum in its slot
    std::copy(prev_.begin(), prev_.end(), time_.begin());
    std::copy(block, block + kBlock, time_.begin() + kBlock);
    std::copy(block, block + kBlock, prev_.begin());
    forward_->forward(time_.data(), ring_.data() + ring_pos_ * kStride);
    ++transforms_;
}

void Convolver::add(std::size_t partition, std::size_t slot) noexcept {
    if (silent_[slot]) return;
    mac(acc_.data(), head_->parts.data() + partition * kStride, ring_at(slot), kBins);
    acc_used_ = true;
}

// The second half of the inverse transform of acc, normalised: the new output block.
void Convolver::inverse_into(float* out) noexcept {
    acc_[0].imag(0.0f);
    acc_[kBlock].imag(0.0f);
    if (!inverse_->inverse(acc_.data(), time_.data())) korvane_base::fatal("ifft");
    ++transforms_;
    constexpr float scale = 1.0f / static_cast<float>(2 * kBlock);
    for (std::size_t k = 0; k < kBlock; ++k) out[k] = time_[kBlock + k] * scale;
}

void Convolver::process(std::span<const float> in, std::span<float> out) noexcept {
    const bool summing = block_start(in, out);
    if (summing)
        for (std::size_t i = 0; i < n_; ++i) add(i, (n_ + ring_pos_ - i) % n_);
    block_finish(in, out, summing);
}

bool Convolver::block_start(std::span<const float> in, std::span<float> out) noexcept {
    if (in.size() < kBlock || out.size() < kBlock) korvane_base::fatal("convolver block too short");
    const bool sound = has_sound(in.first(kBlock));
    if (!sound && quiet_ == 0) {
        std::fill_n(out.begin(), kBlock, 0.0f);
        return false;
    }
    quiet_ = sound ? n_ + 1 : quiet_ - 1;
    take_in(in.data(), !sound);
    std::fill(acc_.begin(), acc_.end(), Complex{});
    acc_used_ = false;
    return true;
}

void Convolver::block_finish(std::span<const float> in, std::span<float> out, bool summed) noexcept {
    if (summed) {
        ring_pos_ = (ring_pos_ + 1) % n_;
        if (acc_used_)
            inverse_into(out.data());
        else
            std::fill_n(out.begin(), kBlock, 0.0f);
    }
    if (late_) late_->run(in.first(kBlock), out.first(kBlock), false);
}

// Products of partitions 2 and up with older spectra, for the block after the current one, until
// `target` of them are done. Slot of the spectrum v blocks before the newest: ring_pos - 1 - v.
void Convolver::spread_to(std::size_t target) noexcept {
    for (; macs_done_ < target; ++macs_done_)
        add(macs_done_ + 2, (ring_pos_ + 2 * n_ - 1 - macs_done_) % n_);
}

void Convolver::block_end() noexcept {
    if (quiet_ > 0 && n_ >= 2) spread_to(n_ - 2);
    const bool sound = has_sound(fill_);
    if (!sound && quiet_ == 0) {
        std::fill(over_.begin(), over_.end(), 0.0f);
        over_zero_ = true;
        std::fill(acc_.begin(), acc_.end(), Complex{});
    } else {
        quiet_ = sound ? n_ + 1 : quiet_ - 1;
        take_in(fill_.data(), !sound);
        if (n_ >= 2) add(1, ring_pos_);
        ring_pos_ = (ring_pos_ + 1) % n_;
        if (acc_used_) {
            inverse_into(over_.data());
            over_zero_ = false;
        } else {
            std::fill(over_.begin(), over_.end(), 0.0f);
            over_zero_ = true;
        }
        std::fill(acc_.begin(), acc_.end(), Complex{});
    }
    macs_done_ = 0;
    acc_used_ = false;
}

// A stretch of 128 input samples is complete: the spectrum of it with the one before goes to the
// ring.
void Convolver::small_forward(const float* block) noexcept {
    std::copy(small_prev_.begin(), small_prev_.end(), small_time_.begin());
    std::copy(block, block + kSmall, small_time_.begin() + kSmall);
    std::copy(block, block + kSmall, small_prev_.begin());
    small_plan_->forward(small_time_.data(), small_ring_.data() + small_pos_ * kSmallStride);
    ++transforms_;
    small_pos_ = (small_pos_ + 1) % (kSmallParts + 1);
    small_zero_ = false;
}

// Partitions `first` to small_count_ against the stretches from the one in `newest_slot` back,
// inverse transformed: 128 output samples.
void Convolver::small_sum(std::size_t first, std::size_t newest_slot, float* out) noexcept {
    constexpr std::size_t slots = kSmallParts + 1;
    std::fill(small_acc_.begin(), small_acc_.end(), Complex{});
    for (std::size_t j = first; j <= small_count_; ++j) {
        const std::size_t slot = (newest_slot + slots - (j - first)) % slots;
        mac(small_acc_.data(), head_->small_parts.data() + j * kSmallStride, small_ring_.data() + slot * kSmallStride,
            kSmallBins);
    }
    small_acc_[0].imag(0.0f);
    small_acc_[kSmall].imag(0.0f);
    if (!small_plan_->inverse(small_acc_.data(), small_time_.data())) korvane_base::fatal("ifft");
    ++transforms_;
    constexpr float scale = 1.0f / static_cast<float>(2 * kSmall);
    for (std::size_t k = 0; k < kSmall; ++k) out[k] = small_time_[kSmall + k] * scale;
}

// A whole aligned stretch in hand: every short partition, the first included, in one sum.
void Convolver::small_whole(const float* in, float* out) noexcept {
    small_forward(in);
    const std::size_t newest = (small_pos_ + kSmallParts) % (kSmallParts + 1);
    small_sum(0, newest, out);
}

// The last 1024 input samples were silent, so nothing the short partitions hold can sound again.
void Convolver::small_rest() noexcept {
    if (small_zero_) return;
    std::fill(small_ring_.begin(), small_ring_.end(), Complex{});
    std::fill(small_prev_.begin(), small_prev_.end(), 0.0f);
    std::fill(small_over_.begin(), small_over_.end(), 0.0f);
    small_zero_ = true;
}

// The bookkeeping of one input sample, shared by both ways of producing output.
void Convolver::take_sample(float x, std::size_t at) noexcept {
    hist_[hist_pos_] = x;
    hist_[hist_pos_ + kBlock] = x;
    hist_pos_ = (hist_pos_ + 1) % kBlock;
    zero_run_ = x == 0.0f ? std::min(kBlock, zero_run_ + 1) : 0;
    fill_[at] = x;
}

void Convolver::process_chunk(std::span<const float> in, std::span<float> out) noexcept {
    if (out.size() < in.size()) korvane_base::fatal("convolver piece output too short");
    const std::size_t length = in.size();
    const bool piece_sound = has_sound(in);

    if (quiet_ == 0 && zero_run_ >= kBlock && over_zero_ && !piece_sound) {
        // Nothing sounds and nothing is pending: keep the positions moving and the buffers zero.
        small_rest();
        std::fill_n(out.begin(), length, 0.0f);
        for (std::size_t left = length, at = fill_pos_; left > 0;) {
            const std::size_t run = std::min(left, kBlock - at);
            std::fill_n(fill_.begin() + at, run, 0.0f);
            left -= run;
            at = 0;
        }
        hist_pos_ = (hist_pos_ + length) % kBlock;
        fill_pos_ = (fill_pos_ + length) % kBlock;
    } else {
        for (std::size_t t = 0; t < length;) {
            if (fill_pos_ % kSmall == 0 && length - t >= kSmall) {
                // A whole stretch: the first 1024 taps from one product sum, the rest as before.
                small_whole(in.data() + t, out.data() + t);
                for (std::size_t k = 0; k < kSmall; ++k) {
                    take_sample(in[t + k], fill_pos_ + k);
                    out[t + k] += over_[fill_pos_ + k];
                }
                t += kSmall;
                fill_pos_ += kSmall;
            } else {
                if (fill_pos_ % kSmall == 0) {
                    // The older short partitions' share of this stretch, from the stretches before.
                    if (small_count_ > 0 && !small_zero_) {
                        small_sum(1, (small_pos_ + kSmallParts) % (kSmallParts + 1), small_over_.data());
                    } else {
                        std::fill(small_over_.begin(), small_over_.end(), 0.0f);
                    }
                }
                const float x = in[t];
                take_sample(x, fill_pos_);
                // The newest 128 taps directly.
                const float direct = zero_run_ >= kSmall ? 0.0f
                                                         : dot(hist_.data() + hist_pos_ + kBlock - kSmall,
                                                               head_->taps.data() + kBlock - kSmall, kSmall);
                out[t] = direct + small_over_[fill_pos_ % kSmall] + over_[fill_pos_];
                ++t;
                if (++fill_pos_ % kSmall == 0) small_forward(fill_.data() + fill_pos_ - kSmall);
            }
            if (fill_pos_ == kBlock) {
                fill_pos_ = 0;
                block_end();
            }
        }
        // Keep each piece's share of the older products in proportion to the samples received.
        if (quiet_ > 0 && n_ >= 2) spread_to((n_ - 2) * fill_pos_ / kBlock);
    }

    if (!late_) return;
    if (late_->settled() && !late_->acc_used() && !piece_sound)
        late_->skip_silence(length);
    else
        late_->run(in, out.first(length), true);
}

bool Convolver::busy() const noexcept {
    if (quiet_ > 0 || zero_run_ < kBlock || !over_zero_) return true;
    if (!late_) return false;
    if (!late_->settled()) return true;
    return late_->acc_used();
}

void Convolver::rest() noexcept {
    std::fill(silent_.begin(), silent_.end(), true);
    prev_silent_ = true;
    std::fill(prev_.begin(), prev_.end(), 0.0f);
    std::fill(hist_.begin(), hist_.end(), 0.0f);
    std::fill(fill_.begin(), fill_.end(), 0.0f);
    std::fill(over_.begin(), over_.end(), 0.0f);
    std::fill(acc_.begin(), acc_.end(), Complex{});
    small_zero_ = false;
    small_rest();
    small_pos_ = 0;
    quiet_ = 0;
    zero_run_ = kBlock;
    over_zero_ = true;
    acc_used_ = false;
    if (late_) late_->rest();
}

std::uint64_t Convolver::transforms() const noexcept {
    return transforms_ + (late_ ? late_->transforms() : 0);
}

void Convolver::follow(const Convolver* source) noexcept {
    source_ = source;
    if (late_) late_->source_ = source != nullptr ? &*source->late_ : nullptr;
}

std::size_t Convolver::late_partitions() const noexcept { return late_ ? late_->m_ : 0; }

void Convolver::give_up_rings() {
    Aligned<Complex>().swap(ring_);
    if (late_) Aligned<Complex>().swap(late_->ring_);
}

namespace {

std::vector<float> padded(std::span<const float> response, std::size_t length) {
    std::vector<float> r(response.begin(), response.end());
    r.resize(length, 0.0f);
    return r;
}

}  // namespace

Pair::Pair(std::span<const float> first, std::span<const float> second, unsigned phase)
    : first_(Convolver::with_late(padded(first, std::max(first.size(), second.size())), phase)),
      second_(Convolver::with_late(padded(second, std::max(first.size(), second.size())), phase, (phase + 1) % 4)) {
    share_in_pieces_ = first_.late_partitions() <= kMaxSharedInPieces;
    if (share_in_pieces_) second_.give_up_rings();
}

void Pair::process(std::span<const float> in, std::span<float> first_out, std::span<float> second_out) noexcept {
    // In whole blocks the first's next forward transforms come long after the second's last
    // products of a block, whatever the length.
    second_.follow(&first_);
    // The two hear the same input, so they start summing together (same ring, same silence).
    const bool summing = first_.block_start(in, first_out);
    second_.block_start(in, second_out);
    if (summing) {
        // The head's products of both in one pass over the input spectra.
        const std::size_t n = first_.n_;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t slot = (n + first_.ring_pos_ - i) % n;
            if (first_.silent_[slot]) continue;
            mac2(first_.acc_.data(), second_.acc_.data(), first_.head_->parts.data() + i * Convolver::kStride,
                 second_.head_->parts.data() + i * Convolver::kStride, first_.ring_at(slot), Convolver::kBins);
            first_.acc_used_ = second_.acc_used_ = true;
        }
    }
    first_.block_finish(in, first_out, summing);
    second_.block_finish(in, second_out, summing);
}

void Pair::process_chunk(std::span<const float> in, std::span<float> first_out,
                         std::span<float> second_out) noexcept {
    // The sharing is safe only while the first runs at most one block ahead of the second.
    if (in.size() > Convolver::kBlock) korvane_base::fatal("convolver pair piece longer than a block");
    second_.follow(share_in_pieces_ ? &first_ : nullptr);
    first_.process_chunk(in, first_out);
    second_.process_chunk(in, second_out);
}

void Pair::rest() noexcept {
    first_.rest();
    second_.rest();
}

}  // namespace korvane_core::stream::conv
