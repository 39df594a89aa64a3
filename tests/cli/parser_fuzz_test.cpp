#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/cli/definition.hpp"
#include "korvane/cli/entry.hpp"
#include "korvane_base/splitmix.hpp"

namespace {

// Pieces command lines are made of: every subcommand and option of the tool, values of every
// shape its readers meet, and a few texts no reader expects.
const std::vector<std::string>& pieces() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> p = {"render",  "video",   "play",    "compare", "send",   "room",    "presets",
                                      "params",  "loudness", "selections", "help", "--",   "-",       "-h",
                                      "--help",  "-V",      "--version", "-o",    "-p",     "-q",      "-v",
                                      "-vq",     "-qdraft", "-o=",     "-ox.wav", "=",      "",        "0",
                                      "-1",      "+5",      "17",      "65536",   "1e400",  "nan",     "inf",
                                      "2=0=a.wav", "2=-61=a.wav", "x=0=a", "2=0", "3=Campfire", "a=b", "gain=-6",
                                      "draft",   "s16",     "f32",     "quarn",   "in.mid", "\xff\xfe", "\t",
                                      "18446744073709551616", "-9223372036854775809", "--=", "---", "-=x"};
        const auto program = korvane::cli::tool_definition("korvane-cli");
        for (const auto& sub : program.subcommands)
            for (const auto& arg : sub.args) {
                if (!arg.long_name.empty()) {
                    p.push_back("--" + arg.long_name);
                    p.push_back("--" + arg.long_name + "=");
                    p.push_back("--" + arg.long_name + "=-3");
                }
                if (arg.short_name) p.push_back(std::string("-") + arg.short_name);
            }
        return p;
    }();
    return list;
}

// Random command lines end in a command, the help or the version, or one usage error; none stops
// the program.
TEST(CommandLineFuzz, EveryLineIsACommandOrAUsageError) {
    const auto program = korvane::cli::tool_definition("korvane-cli");
    korvane_base::SplitMix64 random(20261213);
    const auto& p = pieces();
    int commands = 0, errors = 0;
    for (int run = 0; run < 20000; ++run) {
        std::vector<std::string> args;
        const auto count = random.next() % 8;
        for (std::uint64_t i = 0; i < count; ++i) args.push_back(p[random.next() % p.size()]);
        if (random.next() % 4 == 0 && !args.empty()) args[0] = program.subcommands[random.next() % 10].name;
        auto result = korvane::cli::read_command(program, args);
        if (result) {
            ++commands;
            continue;
        }
        const auto& stop = result.error();
        if (stop.status == 0) {
            EXPECT_TRUE(stop.to_stdout);
            continue;
        }
        ++errors;
        ASSERT_EQ(stop.status, 2);
        ASSERT_FALSE(stop.to_stdout);
        if (!args.empty()) {
            ASSERT_TRUE(stop.text.starts_with("error: ")) << stop.text;
            ASSERT_TRUE(stop.text.ends_with("For more information, try '--help'.\n")) << stop.text;
        }
    }
    // Both ends are reached, so the fuzzing is not stuck on one of them.
    EXPECT_GT(commands, 100);
    EXPECT_GT(errors, 1000);
}

}  // namespace
