#pragma once
#include <string>

namespace korvane_base {

// The text the system shows for an OS error, as every "cannot read/write …" message ends:
// the system's own sentence, then the error number, e.g.
// "No such file or directory (os error 2)". The refusal of a link another user planted in a
// shared folder (`LINK_OF_ANOTHER_USER`) reads "it is a link in a folder that others may write,
// and it belongs to another user", to follow the name of the path.
std::string os_error_text(int error_number);

}  // namespace korvane_base
