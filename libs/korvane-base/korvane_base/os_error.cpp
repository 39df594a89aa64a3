#include "korvane_base/os_error.hpp"

#include <system_error>

namespace korvane_base {

std::string os_error_text(int error_number) {
    return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace korvane_base
