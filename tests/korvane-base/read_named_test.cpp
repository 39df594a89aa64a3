// Files named from outside that are pipes: read as they come when the caller asks for it, refused
// otherwise, and never waited on when nobody writes to them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include "korvane_base/read_file.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"
#include "support/waiting_writer.hpp"

namespace {

namespace fs = std::filesystem;
using korvane_base::Pipes;
using korvane_base::read_named;
using korvane_base::Unread;

// The name a shell gives a pipe it hands over (/dev/fd/N), for this process's end.
fs::path named(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A FIFO that nobody ever opens for writing is an empty pipe, told at once: the call returns,
// though no writer comes while it runs. Unless the caller reads pipes, it is refused for what it is.
TEST(ReadNamed, AFifoNobodyWritesToIsEmptyAtOnce) {
    const korvane_test::TempFolder dir("read-named-fifo");
    const fs::path fifo = dir.path() / "song.mid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const auto read = read_named(fifo, 1000, Pipes::read);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, Unread::Kind::empty_pipe);
    EXPECT_EQ(read.error().reason, "no program wrote to the pipe");

    const auto refused = read_named(fifo, 1000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Unread::Kind::not_regular);
    EXPECT_EQ(refused.error().reason, "it is not a regular file");
    const auto opened = korvane_base::open_named(fifo, 1000);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().reason, "it is not a regular file");
}

// A writer that opened the FIFO before the reader came waits inside its open: it counts as a
// writer from then on, so the reader waits for its bytes rather than taking the FIFO for empty.
TEST(ReadNamed, AWriterWaitingInItsOpenIsWaitedFor) {
    const korvane_test::TempFolder dir("read-named-waiting");
    const fs::path fifo = dir.path() / "song.mid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);  // a reader that gave up ends the writer's write, not the test
    std::atomic<pid_t> task{0};
    std::thread writer([&] {
        task = ::gettid();
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        EXPECT_EQ(::write(fd, "MThd", 4), 4);
        ::close(fd);
    });
    ASSERT_TRUE(korvane_test::eventually([&] { return task != 0 && korvane_test::waiting_in_open(task); }));
    const auto read = read_named(fifo, 1000, Pipes::read);
    writer.join();
    ASSERT_TRUE(read) << read.error().reason;
    EXPECT_EQ(*read, "MThd");
}

// A pipe is read whole however its writer hands the bytes over, within the caller's bound; one
// that closes without a byte is empty, and one past the bound is refused as a file past it is.
TEST(ReadNamed, APipeIsReadAsItComesWithinTheBound) {
    struct Case {
        const char* what;
        std::string sent;
        std::size_t pieces;  // written one after another, the reader waiting in between
        std::size_t bound;
        std::string got;  // empty: refused with `why`
        const char* why;
    };
    const std::string long_text(200000, 'x');
    const Case cases[] = {
        {"in one write", "song", 1, 1000, "song", ""},
        {"in many, more than the first read takes", long_text, 7, 1 << 20, long_text, ""},
        {"the bound exactly", std::string(1000, 'b'), 3, 1000, std::string(1000, 'b'), ""},
        {"a byte past the bound", std::string(1001, 'b'), 3, 1000, "", "it is larger than 1000 bytes"},
        {"nothing", "", 1, 1000, "", "no program wrote to the pipe"},
    };
    std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early ends the writer's write, not the test
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        std::atomic<bool> read_done{false};
        std::thread writer([&] {
            const std::size_t step = c.sent.size() / c.pieces + 1;
            for (std::size_t at = 0; at < c.sent.size(); at += step) {
                const std::string piece = c.sent.substr(at, step);
                // Each piece goes once the reader has taken the one before: it waits between them.
                korvane_test::eventually([&] {
                    int queued = 0;
                    return read_done || (::ioctl(ends[1], FIONREAD, &queued) == 0 && queued == 0);
                });
                if (::write(ends[1], piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
            }
            ::close(ends[1]);
        });
        const auto read = read_named(named(ends[0]), c.bound, Pipes::read);
        read_done = true;
        ::close(ends[0]);
        writer.join();
        if (c.got.empty()) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().reason, c.why);
        } else {
            ASSERT_TRUE(read) << read.error().reason;
            EXPECT_EQ(*read, c.got);
        }
    }
}

}  // namespace
