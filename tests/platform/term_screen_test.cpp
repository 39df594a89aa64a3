// Drawing frames into a pipe: what a drawing writes, read back by a small terminal model of the
// test's own (cursor moves, SGR, UTF-8), and the exact bytes of a one-cell change.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/term/screen.hpp"
#include "platform/term/terminal.hpp"

namespace {

using namespace platform::term;

// Draws frames through a real Terminal and Screen into a pipe and checks the bytes that arrive.
// The fixture drains the pipe after a drawing; the tests then either compare the exact bytes or
// replay them in the model, which works out what each cell would show. The screen remembers its
// previous drawing, so tests that look at changes draw once and throw those bytes away first.
struct Pipe {
    Pipe() {
        if (pipe(fds) != 0) ADD_FAILURE() << "pipe";
        // The write end stays open in this process, so a blocking read on the emptied pipe would
        // never return; this way it fails and ends the loop in written().
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

// A pipe standing in for the terminal's output.
class TermScreen : public ::testing::Test {
protected:
    // Everything written since the last call.
    std::string written() {
        std::string out;
        // Drawing and reading happen on one thread, so a drawing has to fit into the pipe's buffer
        // before it is read here.
        char buf[65536];
        ssize_t n;
        while ((n = ::read(pipe_.fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

    // The order of these three matters: the terminal takes the pipe's descriptors and the screen
    // refers to the terminal. Destruction runs backwards, so the pipe closes last.
    Pipe pipe_;
    Terminal terminal_{pipe_.fds[0], pipe_.fds[1]};
    Screen screen_{terminal_};
};

// What a terminal shows after `bytes`: each cell as its SGR parameters and its text, "0|x".
struct Model {
    std::size_t columns, rows;
    // Must follow columns and rows, whose values size it. A cell still at "?" was never written.
    std::vector<std::string> cells = std::vector<std::string>(columns * rows, "?");
    bool cursor_hidden = false;

    // Each call starts at the top left with an unknown style, so text sent before any SGR sequence
    // shows up as "?|x" and fails a comparison.
    void apply(const std::string& bytes) {
        std::size_t row = 0, column = 0;
        std::string sgr = "?";
        for (std::size_t i = 0; i < bytes.size();) {
            if (bytes.compare(i, 2, "\x1b[") == 0) {
                const std::size_t end = bytes.find_first_of("Hmlh", i + 2);
                const std::string body = bytes.substr(i + 2, end - i - 2);
                if (bytes[end] == 'H') {
                    // Positions on the wire count from 1: "2;5" is row 1, column 4 here.
                    row = std::stoul(body.substr(0, body.find(';'))) - 1;
                    column = std::stoul(body.substr(body.find(';') + 1)) - 1;
                } else if (bytes[end] == 'm') {
                    // The parameters replace the former ones instead of adding to them, which fits
                    // sequences that start with 0, the reset.
                    sgr = body;
                } else if (body == "?25") {
                    cursor_hidden = bytes[end] == 'l';
                }
                i = end + 1;
                continue;
            }
            std::size_t length = 1;
            const auto lead = static_cast<unsigned char>(bytes[i]);
            // The lead byte gives the length of a UTF-8 character: U+FFFD starts with EF and takes
            // three bytes. Each character counts as one column.
            if (lead >= 0xF0) length = 4;
            else if (lead >= 0xE0) length = 3;
            else if (lead >= 0xC0) length = 2;
            EXPECT_LT(column, columns) << "written past the right edge";
            EXPECT_LT(row, rows) << "written below the bottom edge";
            // The expectations above only record a failure and go on, so this check keeps a stray
            // write from indexing outside the cells.
            if (column < columns && row < rows) cells[row * columns + column] = sgr + "|" + bytes.substr(i, length);
            ++column;
            i += length;
        }
    }
    std::string row_text(std::size_t r) const {
        std::string out;
        // An unwritten "?" has no bar; find then gives npos, which plus one is 0, so the question
        // mark itself appears in the row.
        for (std::size_t c = 0; c < columns; ++c) out += cells[r * columns + c].substr(cells[r * columns + c].find('|') + 1);
        return out;
    }
};

const Style plain{};
const Style bold_red{Named::Red, Named::Default, true};
const Style grey_on_rgb{Named::DarkGrey, Colour::rgb(50, 54, 66), false};

TEST_F(TermScreen, FirstDrawingPaintsEveryCellCutAtTheEdges) {
    const Frame frame = {
        {{"ab", bold_red}, {"cdefgh", grey_on_rgb}},  // longer than the 6 columns
        {},
        {{"x\ty\x1b", plain}},  // control characters cannot reach the terminal
        {{"below", plain}},     // past the last row
    };
    ASSERT_TRUE(screen_.draw(frame, {6, 3}));
    Model model{6, 3};
    model.apply(written());
    EXPECT_TRUE(model.cursor_hidden);
    EXPECT_EQ(model.row_text(0), "abcdef");
    EXPECT_EQ(model.row_text(1), "      ");
    EXPECT_EQ(model.row_text(2), "x\uFFFDy\uFFFD  ");
    EXPECT_EQ(model.cells[0], "0;1;31|a");
    // Cell 2 is the c, the first after "ab": 90 is the dark grey text, 48;2;50;54;66 the RGB
    // background. Cell 6 starts the second row, which is empty in the frame and still painted with
    // plain blanks.
    EXPECT_EQ(model.cells[2], "0;90;48;2;50;54;66|c");
    EXPECT_EQ(model.cells[6], "0| ");
}

TEST_F(TermScreen, LaterDrawingsWriteOnlyTheChangedCells) {
    Frame frame = {{{"hello", plain}}, {{"world", plain}}};
    ASSERT_TRUE(screen_.draw(frame, {8, 3}));
    written();

    frame[1][0].text = "wXrld";
    // An empty piece covers no cell, so its style must cause no output.
    frame[1].push_back({"", bold_red});
    ASSERT_TRUE(screen_.draw(frame, {8, 3}));
    // Only the X is sent, at row 2, column 2 counted from 1. The style is stated again although
    // the first drawing ended in the same one.
    EXPECT_EQ(written(), "\x1b[2;2H\x1b[0mX");

    // The text is the same but now in three pieces. Cells are compared, not pieces, so only the
    // third, now green, is written.
    frame[0] = {{"he", plain}, {"l", Style{Named::Green, Named::Default, false}}, {"lo", plain}};
    ASSERT_TRUE(screen_.draw(frame, {8, 3}));
    EXPECT_EQ(written(), "\x1b[1;3H\x1b[0;32ml");

    ASSERT_TRUE(screen_.draw(frame, {8, 3}));
    EXPECT_EQ(written(), "");

    // Two changes on one row: one move each, the style only where it changes.
    frame[1] = {{"w", plain}, {"Y", bold_red}, {"rl", plain}, {"D", bold_red}};
    ASSERT_TRUE(screen_.draw(frame, {8, 3}));
    // The unchanged "rl" is jumped over by a second move, and D needs no SGR because it has the
    // style just set for Y.
    EXPECT_EQ(written(), "\x1b[2;2H\x1b[0;1;31mY\x1b[2;5HD");
}

TEST_F(TermScreen, ANewSizeRepaintsEveryCell) {
    const Frame frame = {{{"abc", plain}}};
    ASSERT_TRUE(screen_.draw(frame, {4, 2}));
    written();
    // The frame is the same; the size alone must make the screen forget what it drew before.
    ASSERT_TRUE(screen_.draw(frame, {5, 2}));
    Model model{5, 2};
    model.apply(written());
    EXPECT_EQ(model.row_text(0), "abc  ");
    EXPECT_EQ(model.row_text(1), "     ");
    EXPECT_FALSE(model.cursor_hidden) << "the cursor is hidden once, by the first drawing";
}

}  // namespace
