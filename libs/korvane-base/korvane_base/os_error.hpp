#pragma once
#include <string>

namespace korvane_base {

// The text the system shows for an OS error, as every "cannot read/write …" message ends:
// the system's own sentence, then the error number, e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace korvane_base
