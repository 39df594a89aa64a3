#include <gtest/gtest.h>

#include "cli/run_tool.hpp"

namespace korvane_test {
namespace {

// The probe plays live on a machine without a sound card: the player opens the paced test output
// at its rate and runs to the end it was given, as the tool would on a real device.
TEST(ToolProbe, PlaysLiveOnThePacedOutput) {
    const auto run = run_tool({"play", std::string(KORVANE_SOURCE_DIR) + "/data/demo/first-light.mid", "--duration", "0.5"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("output test output at 48000 Hz"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("done: "), std::string::npos) << run.err;
}

// Usage errors come from the tool's own parser, naming the tool.
TEST(ToolProbe, ParsesAsTheTool) {
    const auto run = run_tool({"play", "--no-such-option"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("Usage: korvane-cli play"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace korvane_test
