#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_tool.hpp"

namespace korvane_test {

// A run of a program and what it cost, as GNU time reports it from a process of its own: the
// program's own resident maximum (a wait's figure would count this test program, which the spawn
// copies, and a refusal may be over before any look at the running program) and the processor
// time it spent, user and system (not the time it waited for a core: tests run many at once).
struct MeasuredRun {
    ToolRun run;
    long peak_kb = 0;
    double seconds = 0;
};

// Runs `program` (the tool unless told) with `args` and `env` changes (see environment_with),
// GNU time's report going to a file in `dir`. `address_kb`, when not 0, limits the program's
// address space (ulimit -v).
inline MeasuredRun measured_run(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {}, long address_kb = 0,
                                const std::string& program = KORVANE_CLI) {
    const std::filesystem::path report = dir / "time.txt";
    std::vector<std::string> all = {"-c", (address_kb > 0 ? "ulimit -v " + std::to_string(address_kb) + " && " : std::string()) +
                                              "exec /usr/bin/time -f '%M %U %S' -o \"$0\" \"$@\"",
                                    report.string(), program};
    all.insert(all.end(), args.begin(), args.end());
    MeasuredRun out;
    out.run = run_program("/bin/sh", all, "sh", env);
    std::ifstream in(report);
    // The last line is the figures; a line before it may say how the program ended.
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        double user = 0, system = 0;
        if (fields >> out.peak_kb >> user >> system) out.seconds = user + system;
    }
    return out;
}

}  // namespace korvane_test
