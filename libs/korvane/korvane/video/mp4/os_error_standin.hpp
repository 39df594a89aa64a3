#pragma once
#include <string>
#include <system_error>

namespace korvane::video::mp4::detail {

// The system's sentence for an error number followed by the number, as every file error
// shown to the user reads: "No such file or directory (os error 2)".
inline std::string os_error_text(int error_number) {
    return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace korvane::video::mp4::detail
