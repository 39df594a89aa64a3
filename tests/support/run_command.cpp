/*
 * Collects a shell command's output through popen until it ends; a nonzero pclose status replaces
 * the output with the failure text.
 */
#include "support/run_command.hpp"

#include <cstdio>

namespace korvane_test {

std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (const auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        if (::pclose(p) != 0) return "failed: " + command;
    }
    return out;
}

}  // namespace korvane_test
