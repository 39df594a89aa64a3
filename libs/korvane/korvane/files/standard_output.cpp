#include "korvane/files/standard_output.hpp"

#include <cerrno>
#include <cstdio>

#include "korvane_base/os_error.hpp"

namespace korvane {
namespace {

// The errno of the first failed write, 0 while none failed. Only the main thread writes results.
int first_failure = 0;

// Keeps the first failure; EIO when the stream failed without saying why.
void failed(int error) {
    if (first_failure == 0) first_failure = error != 0 ? error : EIO;
}

}  // namespace

std::expected<void, std::string> print_result(std::string_view text) {
    if (first_failure == 0) {
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) failed(errno);
    }
    if (first_failure != 0) return std::unexpected(korvane_base::os_error_text(first_failure));
    return {};
}

std::optional<std::string> unwritten_results() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) failed(errno);
    if (first_failure == 0) return std::nullopt;
    return korvane_base::os_error_text(first_failure);
}

std::string cannot_write_output(std::string_view why) { return "cannot write the standard output: " + std::string(why); }

}  // namespace korvane
