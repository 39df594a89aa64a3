#pragma once
#include "korvane_base/utf8.hpp"

namespace korvane::text {

// Bytes from outside (file names, paths) as valid UTF-8 text, each ill-formed part one U+FFFD:
// the system's one decoder, in korvane_base.
using korvane_base::lossy_utf8;

}  // namespace korvane::text
