#include <algorithm>

#include "korvane_base/fatal.hpp"
#include "korvane_core/silence.hpp"
#include "korvane_core/stream/conv.hpp"
#include "korvane_core/stream/conv_mac.hpp"

namespace korvane_core::stream::conv {

Late::Late(std::span<const float> tail, unsigned phase) : forward_(korvane_base::fft::RealFft<float>::plan_aligned(2 * kBlock)) {
    if (phase > 3) korvane_base::fatal("late phase");
    m_ = std::max<std::size_t>(1, (tail.size() + kBlock - 1) / kBlock);
    parts_.assign(m_ * kStride, Complex{});
    ring_.assign(m_ * kStride, Complex{});
    silent_.assign(m_, true);
    for (auto* buffer : {&older_, &newer_, &filling_, &playing_, &next_out_}) buffer->assign(kBlock, 0.0f);
    time_.assign(2 * kBlock, 0.0f);
    acc_.assign(kBins, Complex{});
    fft_at_ = 128 * std::size_t{phase};
    mac_at_ = fft_at_ + 1536;
    mac_end_ = fft_at_ + 6144;

    // The order of the work in pieces: the forward transform's steps with the products of the
    // older spectra spread evenly among them (they need no new spectrum), set apart by phase so
    // that a room's stages do not fetch their spectra in the same pieces; then the newest
    // spectrum's product; then the inverse transform's steps.
    constexpr std::size_t STEPS = StagedFft::STEPS;
    const std::size_t older = m_ - 1, first = STEPS + older;
    const std::size_t offset = first * phase / 4;
    for (std::size_t i = 0; i < first; ++i)
        order_.push_back(((i + 1) * older + offset) / first > (i * older + offset) / first ? kOlder : kForward);
    order_.push_back(kNewest);
    order_.insert(order_.end(), STEPS, kInverse);
    // Where the shares fall between pieces, also set apart by phase: a piece that takes two
    // shares instead of one is not the same piece for every stage.
    unit_offset_ = kBlock * phase / 4;

    for (std::size_t j = 0; j < m_; ++j) {
        std::fill(time_.begin(), time_.end(), 0.0f);
        const std::size_t begin = std::min(tail.size(), j * kBlock);
        const std::size_t end = std::min(tail.size(), begin + kBlock);
        std::copy(tail.begin() + begin, tail.begin() + end, time_.begin());
        forward_->forward(time_.data(), parts_.data() + j * kStride);
    }
    // The inverse transform's normalisation, 1 / 16384, folded into the response: a power of two,
    // so every product and sum carries the same bits as scaling the output would give, and no
    // step has to pass over the whole output block again.
    constexpr float scale = 1.0f / static_cast<float>(2 * kBlock);
    for (auto& v : parts_) v *= scale;
    std::fill(time_.begin(), time_.end(), 0.0f);
}

void Late::run(std::span<const float> in, std::span<float> out, bool staged) noexcept {
    staged_run_ = staged;
    std::size_t done = 0;
    while (done < in.size()) {
        const std::size_t run = std::min(in.size() - done, kBlock - fill_pos_);
        const float* src = in.data() + done;
        std::copy(src, src + run, filling_.begin() + fill_pos_);
        if (filling_silent_ && has_sound(std::span(src, run))) filling_silent_ = false;
        if (!playing_silent_) {
            float* dst = out.data() + done;
            for (std::size_t k = 0; k < run; ++k) dst[k] += playing_[fill_pos_ + k];
        }
        fill_pos_ += run;
        done += run;
        if (fill_pos_ == kBlock) {
            steps(kBlock);
            next_block();
        }
        steps(fill_pos_);
    }
}

// One share of the work in pieces (see order_).
void Late::unit(Unit u) noexcept {
    constexpr std::size_t STEPS = StagedFft::STEPS;
    switch (u) {
        case kForward:
            if (fft_done_) return;
            if (older_silent_ && newer_silent_) {
                if (!silent_[ring_pos_]) --live_slots_;
                silent_[ring_pos_] = true;
                fft_done_ = true;
                return;
            }
            // Following a source, its steps fill the slot this one reads: only the count is kept,
            // so that this slot turns live where the source's does.
            if (source_ == nullptr) {
                if (fft_steps_ == 0) {
                    std::copy(older_.begin(), older_.end(), time_.begin());
                    std::copy(newer_.begin(), newer_.end(), time_.begin() + kBlock);
                }
                staged_.forward_step(time_.data(), ring_.data() + ring_pos_ * kStride, fft_steps_);
            }
            if (++fft_steps_ == STEPS) {
                if (source_ == nullptr) ++transforms_;
                if (silent_[ring_pos_]) ++live_slots_;
                silent_[ring_pos_] = false;
                fft_done_ = true;
            }
            return;
        case kOlder:
            product(++older_done_);
            return;
        case kNewest:
            product(0);
            return;
        case kInverse:
            if (ifft_done_) return;
            if (!acc_used_) {
                if (!next_silent_) {
                    std::fill(next_out_.begin(), next_out_.end(), 0.0f);
                    next_silent_ = true;
                }
                ifft_done_ = true;
                return;
            }
            if (ifft_steps_ == 0) {
                acc_[0].imag(0.0f);
                acc_[kBlock].imag(0.0f);
            }
            staged_.inverse_step(acc_.data(), next_out_.data(), ifft_steps_++);
            if (ifft_steps_ > StagedFft::SPECTRUM_READ) {
                // The spectrum is read: clear it a share at a time for the next block's sums.
                constexpr std::size_t shares = STEPS - StagedFft::SPECTRUM_READ;
                const std::size_t share = ifft_steps_ - StagedFft::SPECTRUM_READ - 1;
                std::fill(acc_.begin() + static_cast<std::ptrdiff_t>(kBins * share / shares),
                          acc_.begin() + static_cast<std::ptrdiff_t>(kBins * (share + 1) / shares), Complex{});
            }
            if (ifft_steps_ == STEPS) finish_inverse();
            return;
    }
}

void Late::product(std::size_t partition) noexcept {
    const std::size_t slot = (m_ + ring_pos_ - partition) % m_;
    if (silent_[slot]) return;
    mac(acc_.data(), parts_.data() + partition * kStride, ring_at(slot), kBins);
    acc_used_ = true;
}

// The inverse transform is done and acc_ clear.
void Late::finish_inverse() noexcept {
    ++transforms_;
    next_silent_ = false;
    acc_used_ = false;
    ifft_done_ = true;
}

// The work due once `received` samples of the current late block have arrived: the transform of
// the two newest complete blocks, the products, then the inverse transform that becomes the next
// block's output. In pieces the shares of order_ go evenly over the whole block, each about the
// same cost, so every piece carries about the same work. In whole blocks each transform runs
// whole at its moment (fft_at, mac_end) and the products go in even shares between them.
void Late::steps(std::size_t received) noexcept {
    if (staged_run_) {
        const std::size_t due = (order_.size() * received + unit_offset_) / kBlock;
        for (; units_done_ < due; ++units_done_) unit(order_[units_done_]);
        return;
    }
    if (received < fft_at_) return;
    if (!fft_done_) {
        if (older_silent_ && newer_silent_) {
            if (!silent_[ring_pos_]) --live_slots_;
            silent_[ring_pos_] = true;
        } else {
            if (source_ == nullptr) {
                std::copy(older_.begin(), older_.end(), time_.begin());
                std::copy(newer_.begin(), newer_.end(), time_.begin() + kBlock);
                forward_->forward(time_.data(), ring_.data() + ring_pos_ * kStride);
                ++transforms_;
            }
            if (silent_[ring_pos_]) ++live_slots_;
            silent_[ring_pos_] = false;
        }
        fft_done_ = true;
    }
    if (received < mac_at_) return;

    const std::size_t target = received >= mac_end_ ? m_ : m_ * (received - mac_at_) / (mac_end_ - mac_at_);
    for (; macs_done_ < target; ++macs_done_) product(macs_done_);

    if (received < mac_end_ || ifft_done_) return;
    if (acc_used_) {
        acc_[0].imag(0.0f);
        acc_[kBlock].imag(0.0f);
        if (!forward_->inverse(acc_.data(), time_.data())) korvane_base::fatal("ifft");
        std::copy(time_.begin() + kBlock, time_.end(), next_out_.begin());
        std::fill(acc_.begin(), acc_.end(), Complex{});
        finish_inverse();
    } else {
        if (!next_silent_) {
            std::fill(next_out_.begin(), next_out_.end(), 0.0f);
            next_silent_ = true;
        }
        ifft_done_ = true;
    }
}

void Late::next_block() noexcept {
    // Rotate the input buffers and swap the output buffers; the flags go with their buffers.
    std::swap(older_, newer_);    // older = old newer, newer = old older
    std::swap(newer_, filling_);  // newer = old filling, filling = old older
    std::swap(playing_, next_out_);
    std::swap(playing_silent_, next_silent_);
    older_silent_ = newer_silent_;
    newer_silent_ = filling_silent_;
    filling_silent_ = true;
    fft_done_ = false;
    ifft_done_ = false;
    fft_steps_ = 0;
    ifft_steps_ = 0;
    ring_pos_ = (ring_pos_ + 1) % m_;
    macs_done_ = 0;
    units_done_ = 0;
    older_done_ = 0;
    fill_pos_ = 0;
}

bool Late::settled() const noexcept {
    return live_slots_ == 0 && older_silent_ && newer_silent_ && filling_silent_ && playing_silent_ &&
           next_silent_;
}

void Late::skip_silence(std::size_t count) noexcept {
    while (count > 0) {
        const std::size_t run = std::min(count, kBlock - fill_pos_);
        std::fill_n(filling_.begin() + fill_pos_, run, 0.0f);
        fill_pos_ += run;
        count -= run;
        if (fill_pos_ == kBlock) next_block();
    }
}

void Late::rest() noexcept {
    std::fill(silent_.begin(), silent_.end(), true);
    live_slots_ = 0;
    for (auto* buffer : {&older_, &newer_, &filling_, &playing_, &next_out_})
        std::fill(buffer->begin(), buffer->end(), 0.0f);
    playing_silent_ = next_silent_ = older_silent_ = newer_silent_ = filling_silent_ = true;
    std::fill(acc_.begin(), acc_.end(), Complex{});
    acc_used_ = false;
    // A transform under way is dropped: the block's work starts again on the silenced input, so
    // the forward transform finds it silent and, with nothing to play, the inverse one does not
    // run.
    fft_steps_ = 0;
    ifft_steps_ = 0;
    fft_done_ = false;
    ifft_done_ = false;
    macs_done_ = 0;
    units_done_ = 0;
    older_done_ = 0;
}

}  // namespace korvane_core::stream::conv
