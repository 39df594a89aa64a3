/*
 * Checks how the program ends on a fatal error and what it then writes. Each death test calls
 * windowed in a child process before failing there, by a broken promise or an uncaught exception,
 * and expects status 101 and a text on the error stream. The last test calls say directly in this
 * process.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <stdexcept>
#include <thread>

#include "korvane/desktop/ui/say.hpp"
#include "korvane_base/fatal.hpp"

namespace {

// The stopped program's box has no display here, so its text is what reaches the error stream.
class Windowed : public testing::Test {
protected:
    void SetUp() override {
        // In this style the child runs the test binary afresh instead of going on from a bare
        // fork, which suits statements that start threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }
};

TEST_F(Windowed, AProgrammingErrorIsShownAndEndsTheProgramWith101) {
    EXPECT_EXIT(
        {
            korvane::windowed();
            korvane_base::fatal("the slot index left its range");
        },
        testing::ExitedWithCode(101),
        "Korvane stopped: panicked at [^\n]*windowed_test\\.cpp:[0-9]+:[0-9]+:\nthe slot index left its range\n");
}

TEST_F(Windowed, OnAWorkerThreadToo) {
    EXPECT_EXIT(
        {
            korvane::windowed();
            std::thread([] { korvane_base::fatal("a worker's broken promise"); }).join();
        },
        testing::ExitedWithCode(101), "Korvane stopped: panicked at [^\n]*:\na worker's broken promise\n");
}

TEST_F(Windowed, AnUncaughtExceptionShowsItsText) {
    EXPECT_EXIT(
        {
            korvane::windowed();
            // Thrown where nothing catches it: the test framework catches what its own
            // statement throws.
            std::thread([] { throw std::runtime_error("the settings could not be read"); }).join();
        },
        testing::ExitedWithCode(101),
        "Korvane stopped: panicked at an uncaught exception:\nthe settings could not be read\n");
    // An int carries no text, so the message ends after "exception", without the colon and second
    // line.
    EXPECT_EXIT(
        {
            korvane::windowed();
            std::thread([] { throw 7; }).join();
        },
        testing::ExitedWithCode(101), "Korvane stopped: panicked at an uncaught exception\n");
}

TEST_F(Windowed, SayWithoutADisplayWritesTheErrorStreamOnly) {
    testing::internal::CaptureStderr();
    korvane::say("Korvane", "error: unexpected argument '--window' found");
    // An empty text still writes the title, the colon, a space and the line break.
    korvane::say("Korvane", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Korvane: error: unexpected argument '--window' found\nKorvane: \n");
}

}  // namespace
