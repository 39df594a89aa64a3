// The main job as scripts/run-main.sh runs it: the built tool renders the demo song to FLAC in the
// default sound, levelled to -16 LUFS, and its own loudness command then measures the
// file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "run_tool.hpp"
#include "support/built_paths.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane_test::run_tool;

// The tool's own measurement of the levelled file (integrated loudness and true peak) must land
// where the README promises; the unlevelled render sits near -30 LUFS, so this fails without
// the option.
TEST(MainJob, TheDemoRendersLevelledToMinus16Lufs) {
    korvane_test::TempFolder folder("main-job");
    const fs::path out = folder.path() / "first-light.flac";
    const fs::path demo = fs::path(KORVANE_SOURCE_DIR) / "data" / "demo" / "first-light.mid";
    const auto render = run_tool({"render", demo.string(), "-o", out.string(), "--loudness", "-16"});
    EXPECT_EQ(render.status, 0) << render.err;
    EXPECT_EQ(render.out, "");
    ASSERT_TRUE(fs::exists(out));

    const auto measured = run_tool({"loudness", "--json", out.string()});
    ASSERT_EQ(measured.status, 0) << measured.err;
    const auto files = nlohmann::json::parse(measured.out);
    ASSERT_EQ(files.size(), 1U) << measured.out;
    EXPECT_NEAR(files[0].at("lufs").get<double>(), -16.0, 0.5) << measured.out;
    EXPECT_LE(files[0].at("true_peak").get<double>(), -1.0) << measured.out;
}

TEST(MainJob, TheCommandLineReachesTheRender) {
    korvane_test::TempFolder folder("main-job-options");
    const fs::path demo = fs::path(KORVANE_SOURCE_DIR) / "data" / "demo" / "first-light.mid";
    const fs::path out = folder.path() / "melody.wav";
    const auto r = run_tool({"render", demo.string(), "-o", out.string(), "--channel", "2", "--max-tail=-5",
                             "--normalize", "-1", "--format", "s16", "--verbose", "--preset", "default"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" notes, 0 oscillators, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("peak -1.0 dBFS\n"), std::string::npos) << r.err;

    const auto refused = run_tool({"render", demo.string(), "-o", out.string(), "--rate", "44101"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "error: unsupported sample rate 44101 (use 44100, 48000 or 96000)\n");
}

}  // namespace
