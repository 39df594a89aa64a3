/*
 * Tests running helper programs, and the worker threads that wait on them, with real commands such
 * as printf, cat and sh. Helpers are judged by their exit code and the streams the call was asked
 * to keep. The worker test uses a marker file to know that the helper runs and a oneshot channel
 * to bring its result back.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <signal.h>

#include "korvane/chan/oneshot.hpp"
#include "korvane/desktop/workers.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::desktop::run_child;
using Args = std::vector<std::string>;

TEST(RunChild, PassesArgumentsAndStreamsAsTheyAre) {
    // A shell would split or expand these characters, so they come back unchanged only if each
    // argument reaches the program as it is. printf repeats its format for the second argument,
    // hence "|second|".
    const std::string odd = "it's \"one\"; argument $HOME *";
    auto echoed = run_child(Args{"printf", "%s|", odd, "second"}, {.keep_out = true});
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(echoed->exit_code, 0);
    EXPECT_EQ(echoed->out, odd + "|second|");

    const std::string text = "line one\nline two; with 'quotes'\n";
    auto copied = run_child(Args{"cat"}, {.input = text, .keep_out = true});
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(copied->out, text);

    auto failing = run_child(Args{"sh", "-c", "echo refused >&2; exit 3"}, {.keep_out = true, .keep_err = true});
    ASSERT_TRUE(failing) << failing.error();
    EXPECT_EQ(failing->exit_code, 3);
    EXPECT_EQ(failing->out, "");
    EXPECT_EQ(failing->err, "refused\n");
}

TEST(RunChild, AMissingProgramIsASentence) {
    auto missing = run_child(Args{"korvane-no-such-helper"}, {.keep_out = true});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// xclip leaves a process behind that serves the clipboard and still holds the streams it was
// given; the call must come back when the helper itself has ended.
TEST(RunChild, ReturnsWhenTheHelperEndsThoughItsHeirHoldsTheStreams) {
    // The shell prints the sleeper's process id and ends at once, while the sleeper keeps both
    // streams open. Reading them to their end would take 30 seconds.
    auto left = run_child(Args{"sh", "-c", "sleep 30 & echo $!"}, {.keep_out = true, .keep_err = true});
    ASSERT_TRUE(left) << left.error();
    const pid_t heir = std::stoi(left->out);
    // Signal 0 delivers nothing and only asks whether the process still exists.
    EXPECT_EQ(::kill(heir, 0), 0) << "the call waited for the process left behind";
    ::kill(heir, SIGTERM);
}

TEST(Workers, StopEndsTheHelpersTheyWaitOnAndJoinsThem) {
    const korvane_test::TempFolder tmp("workers-stop");
    const auto marker = tmp.path() / "started";
    auto [tx, rx] = korvane::chan::oneshot<int>();
    korvane::desktop::start_worker([tx = std::move(tx), marker]() mutable {
        // The path arrives as the script's $0, so it needs no quoting of its own. exec puts sleep
        // in the shell's place, leaving one process to end.
        auto waited = run_child(Args{"sh", "-c", "touch \"$0\"; exec sleep 60", marker.string()});
        tx.send(waited ? waited->exit_code : -2);
    });
    // Stopping before the marker exists could find no helper running yet, and the test would prove
    // nothing.
    ASSERT_TRUE(korvane_test::eventually([&] { return std::filesystem::exists(marker); }));
    EXPECT_EQ(korvane::desktop::workers_running(), 1u);

    korvane::desktop::stop_workers();
    EXPECT_EQ(korvane::desktop::workers_running(), 0u);
    // Does not wait: the worker must have sent its result before stop_workers returned. -1 means
    // ended by a signal, -2 that the helper could not be run.
    auto ended = rx.try_receive();
    ASSERT_TRUE(std::holds_alternative<int>(ended));
    EXPECT_EQ(std::get<int>(ended), -1) << "the helper was ended by a signal";

    // Workers start again afterwards.
    auto [tx2, rx2] = korvane::chan::oneshot<int>();
    korvane::desktop::start_worker([tx2 = std::move(tx2)]() mutable { tx2.send(5); });
    EXPECT_TRUE(std::holds_alternative<int>(rx2.wait()));
    korvane::desktop::stop_workers();
}

}  // namespace
