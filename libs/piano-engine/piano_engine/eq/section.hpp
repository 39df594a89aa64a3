#pragma once
#include "korvane_core/eq/eq.hpp"
#include "korvane_core/eq/section.hpp"

// The piano engine's output equaliser is the system's, over the same band table.
namespace piano_engine::eq {
using korvane_core::eq::bands;
using korvane_core::eq::Eq;
using korvane_core::eq::Section;
}  // namespace piano_engine::eq
