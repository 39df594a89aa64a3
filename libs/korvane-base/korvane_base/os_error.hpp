#pragma once
#include <string>

namespace korvane_base {

// The text the system shows for an OS error, as every "cannot read/write …" message ends:
// the system's own sentence, then the error number, e.g.
// "No such file or directory (os error 2)". The refusals of what another user has in a shared
// folder (shared_links.hpp) say so in words, to follow the name of the path: "it is a link in a
// folder that others may write, and it belongs to another user", "it belongs to another user".
std::string os_error_text(int error_number);

}  // namespace korvane_base
