#pragma once
#include <string_view>

namespace korvane_base {

// Stops the program on a programming error (a broken invariant that no input can cause).
// The text goes to stderr; a failing stderr is ignored, since a desktop program or a plug-in
// may have none.
[[noreturn]] void fatal(std::string_view text) noexcept;

}  // namespace korvane_base
