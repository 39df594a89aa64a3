#pragma once
#include <optional>
#include <span>

#include "korvane_core/reverb/reverb_settings.hpp"

namespace piano_engine::dsp {

using korvane_core::dsp::ReverbSpec;

// The reverb settings of a piano knob value list (table order); absent unless `reverb_amount`
// is above 0. Any thread; allocates nothing.
std::optional<ReverbSpec> reverb_from_params(std::span<const double> knobs) noexcept;

}  // namespace piano_engine::dsp
