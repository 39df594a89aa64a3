#pragma once
#include "korvane_base/utf8.hpp"

namespace korvane::text {

// Whether `bytes` is well-formed UTF-8, for texts that arrive from other programs (OSC) before
// they are kept as text: the system's one decoder, in korvane_base.
using korvane_base::valid_utf8;

}  // namespace korvane::text
