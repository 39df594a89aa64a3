/*
 * Checks that setting a fatal hook returns the one before it, and that fatal prints its text, then
 * runs the hook, or dies without one. The hook outlives a test, so the first test ends with none
 * set.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "korvane_base/fatal.hpp"

namespace {

void first_hook(std::string_view, const std::source_location&) noexcept {}

void exiting_hook(std::string_view text, const std::source_location& where) noexcept {
    std::fprintf(stderr, "hook saw '%.*s' at line %u\n", static_cast<int>(text.size()), text.data(),
                 static_cast<unsigned>(where.line()));
    // _exit skips the flushing of stdio buffers, so the text goes out first.
    std::fflush(stderr);
    _exit(7);
}

TEST(FatalHook, SettingReturnsThePreviousHookSoHooksChain) {
    EXPECT_EQ(korvane_base::set_fatal_hook(first_hook), nullptr);
    EXPECT_EQ(korvane_base::set_fatal_hook(nullptr), first_hook);
    EXPECT_EQ(korvane_base::set_fatal_hook(nullptr), nullptr);
}

// Counts down to the fatal call, so lines added between them break the expected text.
constexpr unsigned fatal_line = __LINE__ + 3;
[[noreturn]] void stop_with_hook() {
    korvane_base::set_fatal_hook(exiting_hook);
    korvane_base::fatal("broken rule");
}

TEST(FatalHookDeathTest, TheHookRunsAfterTheTextWithTheCallersLine) {
    EXPECT_EXIT(stop_with_hook(), testing::ExitedWithCode(7),
                "broken rule\nhook saw 'broken rule' at line " + std::to_string(fatal_line));
}

TEST(FatalHookDeathTest, WithoutAHookTheProcessAborts) {
    EXPECT_DEATH(korvane_base::fatal("no hook here"), "no hook here");
}

}  // namespace
