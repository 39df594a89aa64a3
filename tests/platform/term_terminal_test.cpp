// The terminal on a pseudo-terminal: raw mode and its undo, events read through poll with the
// Esc key's wait, a new size, and raw mode refused on something that is not a terminal.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/term/terminal.hpp"

namespace {

using namespace platform::term;
using namespace std::chrono_literals;

// Runs the Terminal on the slave side of a pseudo-terminal while the test plays the user and the
// window on the master side. Bytes typed into the master come back as key events, a size set there
// comes back as a resize, and output can be read from it. The tests also check that the settings
// and modes a Terminal changes are undone, by its destructor or by restore.
struct Pty {
    Pty() {
        // O_NOCTTY keeps the pair from becoming the test process's controlling terminal.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        // The slave can be opened only once the master has been granted and unlocked.
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        struct winsize w {};
        w.ws_col = 80;
        w.ws_row = 24;
        // The size is set before a Terminal is made, so 80 by 24 is what it finds first and not a
        // change.
        ioctl(master, TIOCSWINSZ, &w);
    }
    ~Pty() {
        close(slave);
        close(master);
    }
    void type(const std::string& bytes) const { ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

    int master = -1;
    int slave = -1;
};

// Records a failure for an error or another kind of event and returns an empty key, so the
// caller's comparisons still run without touching a missing value.
KeyEvent key_of(const std::expected<Event, std::string>& e) {
    EXPECT_TRUE(e.has_value());
    if (!e) return {};
    const auto* k = std::get_if<KeyEvent>(&*e);
    EXPECT_TRUE(k) << "not a key";
    return k ? *k : KeyEvent{};
}

TEST(TermTerminal, RawModeIsUndoneExactly) {
    Pty pty;
    struct termios before {};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    {
        Terminal t(pty.slave, pty.slave);
        ASSERT_TRUE(t.raw());
        struct termios raw {};
        tcgetattr(pty.slave, &raw);
        // With these off, keys arrive without waiting for a newline, are not echoed and raise no
        // signal; with ICRNL off, Enter stays a carriage return.
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
        EXPECT_EQ(raw.c_oflag & OPOST, 0u);
        EXPECT_EQ(raw.c_cc[VMIN], 1);
        // Ctrl+C is a key now, not a signal.
        pty.type("\x03");
        const KeyEvent k = key_of(t.read());
        EXPECT_EQ(k.character, U'c');
        EXPECT_EQ(k.modifiers, Ctrl);
    }
    struct termios after {};
    tcgetattr(pty.slave, &after);
    // Both structs began zeroed, so bytes that tcgetattr does not fill cannot make the comparison
    // fail.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the destructor gives the settings back";
}

TEST(TermTerminal, WaitsForEventsAndTheRestOfAnEscSequence) {
    Pty pty;
    Terminal t(pty.slave, pty.slave);
    ASSERT_TRUE(t.raw());

    auto start = std::chrono::steady_clock::now();
    auto got = t.wait(30ms);
    ASSERT_TRUE(got);
    // Running out of time is a value of false, not an error.
    EXPECT_FALSE(*got);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    // ESC, then the rest of the sequence a moment later: one key.
    std::thread typist([&] {
        pty.type("\x1b");
        std::this_thread::sleep_for(5ms);
        pty.type("[1;2D");
    });
    EXPECT_EQ(key_of(t.read()), (KeyEvent{Key::Left, 0, Shift}));
    typist.join();

    // A lone ESC becomes the Esc key after its wait.
    pty.type("\x1b");
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(key_of(t.read()), (KeyEvent{Key::Esc}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

    // Several keys in one read come one by one.
    pty.type("q\r");
    EXPECT_EQ(key_of(t.read()).character, U'q');
    // Both keys may have come in with one system read, so the second must be kept for this call
    // and not lost.
    EXPECT_EQ(key_of(t.read()).key, Key::Enter);
}

TEST(TermTerminal, ReportsANewSize) {
    Pty pty;
    Terminal t(pty.slave, pty.slave);
    const auto size = t.size();
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, (Size{80, 24}));
    auto got = t.wait(1ms);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);

    struct winsize w {};
    w.ws_col = 100;
    w.ws_row = 30;
    // This process has no controlling terminal on the pair, so the change sends it no SIGWINCH;
    // wait must notice the new size all the same, within a second.
    ioctl(pty.master, TIOCSWINSZ, &w);
    got = t.wait(1s);
    ASSERT_TRUE(got);
    ASSERT_TRUE(*got);
    const auto e = t.read();
    ASSERT_TRUE(e);
    EXPECT_EQ(std::get<ResizeEvent>(*e).size, (Size{100, 30}));
}

TEST(TermTerminal, RawModeOnAPipeFailsWithTheSystemsText) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        // The inner block destroys the Terminal while its descriptors are still open.
        Terminal t(fds[0], fds[1]);
        const auto r = t.raw();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Inappropriate ioctl for device (os error 25)");
    }
    close(fds[0]);
    close(fds[1]);
}

TEST(TermTerminal, RestoreSwitchesOffWhatWasSwitchedOnOnce) {
    Pty pty;
    Terminal t(pty.slave, pty.slave);
    ASSERT_TRUE(t.alternate_screen());
    ASSERT_TRUE(t.capture_mouse());
    ASSERT_TRUE(t.show_cursor(false));
    t.restore();
    // The second call must add no bytes, as the exact comparison below shows.
    t.restore();
    std::string out;
    struct pollfd p {pty.master, POLLIN, 0};
    char buf[4096];
    // The loop ends once nothing has arrived for 50 ms; the master stays open, so there is no end
    // of file to wait for.
    while (poll(&p, 1, 50) > 0) {
        const ssize_t n = ::read(pty.master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    // Undoing runs in a fixed order: the mouse modes in reverse, then the style reset, then
    // leaving the alternate screen, and last the cursor shown again.
    EXPECT_EQ(out,
              "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1006h\x1b[?25l"
              "\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[0m\x1b[?1049l\x1b[?25h");
}

}  // namespace
