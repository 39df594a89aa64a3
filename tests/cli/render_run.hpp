#pragma once
// Runs the render command in the test's process and keeps what it printed on the error stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "korvane/cli/render.hpp"
#include "korvane/product/product.hpp"
#include "korvane_core/audio/decode.hpp"

namespace korvane_test {

struct RenderRun {
    korvane::Outcome outcome;
    std::string err;
};

inline RenderRun run_render(const korvane::RenderArgs& args) {
    korvane::product::set_current(korvane::product::GUITAR);
    testing::internal::CaptureStderr();
    auto outcome = korvane::run_render(args);
    std::fflush(stderr);
    return {std::move(outcome), testing::internal::GetCapturedStderr()};
}

// A written audio file's interleaved samples.
inline std::vector<float> samples(const std::filesystem::path& path) {
    auto decoded = korvane_core::audio::decode(path);
    EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error());
    return decoded ? decoded->samples : std::vector<float>{};
}

}  // namespace korvane_test
