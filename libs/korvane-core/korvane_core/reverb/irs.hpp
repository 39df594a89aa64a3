#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "korvane_core/reverb/reverb_settings.hpp"

namespace korvane_core::reverb {

// The impulse responses of one room, all of one length, shared read-only.
class Irs {
public:
    enum class Form {
        parallel,  // left, right: the generic response, each channel convolved on its own
        cross,     // left source to left ear, left to right, right to left, right to right
    };

    // Stops the program unless the count fits the form (2 or 4) and all lengths are equal.
    Irs(Form form, std::vector<std::vector<float>> responses);

    Form form() const noexcept { return form_; }
    const std::vector<std::vector<float>>& responses() const noexcept { return responses_; }
    std::size_t length() const noexcept { return responses_.front().size(); }

private:
    Form form_;
    std::vector<std::vector<float>> responses_;
};

// The responses of a reverb setting at a rate and seed: the generic parallel response for
// character 0 or above 28, the room model's cross response for the named types. Synthesis takes
// long for large rooms, so the last six settings are kept process-wide (amount is not part of
// the key: it only sets the wet level), and every room's responses in the per-user cache folder
// from one run to the next (kept_irs.hpp), read back to the bit; safe to call from several
// threads.
std::shared_ptr<const Irs> irs(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed);

}  // namespace korvane_core::reverb
