#include "korvane_base/os_error.hpp"

#include <cerrno>
#include <system_error>

namespace korvane_base {

std::string os_error_text(int error_number) {
    // The system's "Broken pipe" names a cause the user cannot see: what they can do something
    // about is that nothing reads what they asked to be written there.
    if (error_number == EPIPE) return "no program is reading the pipe (os error " + std::to_string(EPIPE) + ")";
    return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace korvane_base
