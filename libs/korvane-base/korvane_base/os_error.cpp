#include "korvane_base/os_error.hpp"

#include <cerrno>
#include <system_error>

#include "korvane_base/shared_links.hpp"

namespace korvane_base {

std::string os_error_text(int error_number) {
    // The system's "Broken pipe" names a cause the user cannot see: what they can do something
    // about is that nothing reads what they asked to be written there.
    // Refusals of our own, not the system's: they carry no os error number.
    if (error_number == LINK_OF_ANOTHER_USER)
        return "it is a link in a folder that others may write, and it belongs to another user";
    if (error_number == LEADS_TO_LINK_OF_ANOTHER_USER)
        return "it leads to a link in a folder that others may write, and that link belongs to another user";
    if (error_number == FOLDER_LINK_OF_ANOTHER_USER)
        return "a folder on its way is a link in a folder that others may write, and that link belongs to another user";
    if (error_number == PIPE_OF_ANOTHER_USER)
        return "it is a pipe in a folder that others may write, and it belongs to another user";
    if (error_number == DEVICE_OF_ANOTHER_USER)
        return "it is a device in a folder that others may write, and it belongs to another user";
    if (error_number == SOCKET_OF_ANOTHER_USER)
        return "it is a socket in a folder that others may write, and it belongs to another user";
    if (error_number == FILE_OF_ANOTHER_USER) return "it belongs to another user";
    if (error_number == EPIPE) return "no program is reading the pipe (os error " + std::to_string(EPIPE) + ")";
    return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace korvane_base
