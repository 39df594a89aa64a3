// The terminal layer in a real terminal: a full-screen probe in tmux draws every style and is cut
// at the pane's edges, reads the keys tmux sends, and however it ends the pane shows the screen
// from before with raw mode, mouse reporting and the alternate screen off and the cursor on.
#include <signal.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "support/built_paths.hpp"
#include "support/temp_folder.hpp"
#include "terminal/tmux.hpp"

namespace {

using korvane_test::comes_true;
using korvane_test::read_text;
using korvane_test::TempFolder;
using korvane_test::Tmux;

// Smaller than the probe's frame in both directions: its 63-column row is cut to 30 a's and 10
// b's, and of its 60 rows the last to fit is "row 9". The tests wait for that text as the sign
// that a frame has been drawn down to the bottom.
constexpr int columns = 40;
constexpr int rows = 10;

// The probe run by a shell that notes the terminal's settings before and after it, so the pane
// keeps what the shell printed.
struct ScreenScene {
    // Only writes the script; each test starts its own Tmux on script(). The label keeps the
    // folders of scenes that live side by side apart.
    explicit ScreenScene(const std::string& label) : folder("screen-" + label) {
        // The inner sh writes its own process id and then execs the probe, which keeps that id, so
        // the pid file names the probe itself. The outer shell survives it to report the status
        // and to note the settings again. "done" comes after the second stty, so once it shows,
        // both notes are written. Core dumps are turned off for the endings that crash.
        std::ofstream(script()) << fmt::format(
            "ulimit -c 0\n"
            "stty -g > {0}/before\n"
            "printf 'the screen before\\n'\n"
            "sh -c 'echo $$ > {0}/pid; exec {1}'\n"
            "echo \"status $?\"\n"
            "stty -g > {0}/after\n"
            "echo done\n"
            "exec sleep 600\n",
            folder.path().string(), SCREEN_PROBE);
    }
    std::filesystem::path script() const { return folder.path() / "scene.sh"; }
    // Valid only once the probe is up: before that the file may be missing or empty, and std::stol
    // throws on text without a number.
    pid_t probe_pid() const { return static_cast<pid_t>(std::stol(read_text(folder.path() / "pid"))); }

    TempFolder folder;
};

// A pane cell as `capture-pane -e` describes it: its text and the SGR state it was drawn in.
struct Cell {
    std::string text;
    // 39 and 49 are the SGR codes for the default foreground and background.
    std::string foreground = "39";
    std::string background = "49";
    bool bold = false;
};

// Walks the line with a running state: an escape sequence changes the state, and any other
// character becomes a cell that copies it. The state starts from the defaults on each line.
// Sequences are taken to be SGR ones, ended by m.
std::vector<Cell> cells_of(const std::string& line) {
    std::vector<Cell> cells;
    Cell state;
    for (std::size_t i = 0; i < line.size();) {
        if (line.compare(i, 2, "\x1b[") == 0) {
            const std::size_t end = line.find('m', i);
            std::vector<std::string> p;
            std::string rest = line.substr(i + 2, end - i - 2);
            for (std::size_t at = 0;;) {
                const auto semicolon = rest.find(';', at);
                // For the last parameter semicolon is npos and substr stops at the end of the
                // text. "1;31" gives "1" and "31"; an empty sequence gives one empty parameter.
                p.push_back(rest.substr(at, semicolon - at));
                if (semicolon == std::string::npos) break;
                at = semicolon + 1;
            }
            for (std::size_t k = 0; k < p.size(); ++k) {
                // An omitted parameter means 0, so a bare ESC [ m resets like ESC [ 0 m.
                const int n = p[k].empty() ? 0 : std::stoi(p[k]);
                if (n == 0) {
                    state = Cell{};
                } else if (n == 1) {
                    state.bold = true;
                } else if (n == 22) {
                    state.bold = false;
                } else if ((n == 38 || n == 48) && k + 4 < p.size() && p[k + 1] == "2") {
                    // Keeps the whole colour as one text, such as "48;2;30;34;44", the form the
                    // expected table uses.
                    const auto rgb = fmt::format("{};2;{};{};{}", n, p[k + 2], p[k + 3], p[k + 4]);
                    (n == 38 ? state.foreground : state.background) = rgb;
                    // Steps over the 2 and the three components. Otherwise the 30, 34 and 44 of
                    // that example would be read as named colours of their own.
                    k += 4;
                } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97) || n == 39) {
                    state.foreground = p[k];
                } else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107) || n == 49) {
                    state.background = p[k];
                }
            }
            i = end + 1;
            continue;
        }
        std::size_t length = 1;
        // The lead byte of a UTF-8 sequence tells its length: é starts with 0xC3 and takes 2
        // bytes. Each code point makes one cell, so an index into the result is a pane column only
        // for characters one column wide, as the probe's frame has.
        const auto lead = static_cast<unsigned char>(line[i]);
        if (lead >= 0xF0) length = 4;
        else if (lead >= 0xE0) length = 3;
        else if (lead >= 0xC0) length = 2;
        Cell c = state;
        c.text = line.substr(i, length);
        cells.push_back(c);
        i += length;
    }
    return cells;
}

TEST(TerminalScreen, DrawsEveryStyleCutAtThePanesEdges) {
    ScreenScene scene("styles");
    Tmux tmux(scene.script(), columns, rows);
    ASSERT_TRUE(comes_true([&] { return tmux.shows("row 9"); })) << fmt::format("{}", fmt::join(tmux.capture(), "\n"));
    const auto plain = tmux.capture();
    ASSERT_EQ(plain.size(), static_cast<std::size_t>(rows));
    EXPECT_EQ(plain[0], "BOLD KRGYBCWD");
    EXPECT_EQ(plain[3], std::string(30, 'a') + std::string(10, 'b')) << "cut at the right edge";
    EXPECT_EQ(plain[rows - 1], "row 9") << "cut at the bottom edge";

    const auto styled = tmux.capture(true);
    struct Expected {
        std::size_t row, column;
        std::string text, foreground, background;
        bool bold;
    };
    // The colours of the frame's RGB span, written as cells_of joins them.
    const std::string rgb_fore = "38;2;50;54;66", rgb_back = "48;2;30;34;44";
    // Columns follow from the lengths of the spans: BOLD fills 0 to 3, the space is 4 and K is 5;
    // on row 2, RGB fills 0 to 2 and MIX 3 to 5. Column 39 of row 3 is the pane's last, the tenth
    // b.
    const std::vector<Expected> expected = {
        {0, 0, "B", "39", "49", true},    {0, 3, "D", "39", "49", true},    {0, 4, " ", "39", "49", false},
        {0, 5, "K", "30", "47", false},   {0, 6, "R", "31", "49", false},   {0, 7, "G", "32", "49", false},
        {0, 8, "Y", "33", "49", false},   {0, 9, "B", "34", "49", false},   {0, 10, "C", "36", "49", false},
        {0, 11, "W", "37", "49", false},  {0, 12, "D", "90", "49", false},  {1, 0, "k", "37", "40", false},
        {1, 1, "r", "39", "41", false},   {1, 2, "g", "39", "42", false},   {1, 3, "y", "39", "43", false},
        {1, 4, "b", "39", "44", false},   {1, 5, "c", "39", "46", false},   {1, 6, "w", "30", "47", false},
        {1, 7, "d", "39", "100", false},  {2, 0, "R", rgb_fore, rgb_back, false}, {2, 2, "B", rgb_fore, rgb_back, false},
        {2, 3, "M", "30", "43", true},    {2, 5, "X", "30", "43", true},    {3, 39, "b", "39", "49", false},
    };
    for (const auto& e : expected) {
        const auto cells = cells_of(styled.at(e.row));
        // Stops the test before the index below could run past a row that came out shorter than
        // expected.
        ASSERT_LT(e.column, cells.size()) << styled.at(e.row);
        const Cell& c = cells[e.column];
        EXPECT_EQ(c.text, e.text) << e.row << "," << e.column;
        EXPECT_EQ(c.foreground, e.foreground) << e.row << "," << e.column;
        EXPECT_EQ(c.background, e.background) << e.row << "," << e.column;
        EXPECT_EQ(c.bold, e.bold) << e.row << "," << e.column;
    }
}

TEST(TerminalScreen, ReadsTheKeysTmuxSends) {
    ScreenScene scene("keys");
    Tmux tmux(scene.script(), columns, rows);
    // Keys are sent only once the probe has drawn, which it does after switching the terminal to
    // raw mode.
    ASSERT_TRUE(comes_true([&] { return tmux.shows("last: none"); }));
    // Pairs tmux's name for a key with the text describe() gives in the probe. C-c must arrive as
    // a key: were it turned into SIGINT, the probe would end instead of showing it. No two texts
    // are alike, so the row left by one key can't pass for the next.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"Enter", "Enter"}, {"Tab", "Tab"},         {"BTab", "BackTab Shift"}, {"BSpace", "Backspace"},
        {"Up", "Up"},       {"Down", "Down"},       {"Left", "Left"},          {"Right", "Right"},
        {"Home", "Home"},   {"End", "End"},         {"PPage", "PageUp"},       {"NPage", "PageDown"},
        {"IC", "Insert"},   {"DC", "Delete"},       {"F1", "F1"},              {"F2", "F2"},
        {"F3", "F3"},       {"F4", "F4"},           {"F5", "F5"},              {"F6", "F6"},
        {"F7", "F7"},       {"F8", "F8"},           {"F9", "F9"},              {"F10", "F10"},
        {"F11", "F11"},     {"F12", "F12"},         {"Escape", "Esc"},         {"C-c", "Char U+0063 Ctrl"},
        {"M-x", "Char U+0078 Alt"}, {"C-Up", "Up Ctrl"}, {"Space", "Char U+0020"}, {"1", "Char U+0031"},
        {"é", "Char U+00E9"},
    };
    for (const auto& [name, shown] : keys) {
        tmux.keys({name});
        // Compares the whole row, since a search for "last: F1" would also be content with "last:
        // F10". The init-capture gives the lambda a plain reference in place of the structured
        // binding.
        EXPECT_TRUE(comes_true([&, &shown = shown] { return tmux.capture().at(4) == "last: " + shown; },
                               std::chrono::seconds(3)))
            << name << " shows " << tmux.capture().at(4);
    }
    tmux.keys({"q"});
    EXPECT_TRUE(comes_true([&] { return tmux.shows("status 0"); }));
}

TEST(TerminalScreen, EveryEndGivesTheTerminalBack) {
    struct Ending {
        std::string name;
        std::string key;     // pressed, or empty to send `signal` instead
        int signal;
        std::string status;  // what the shell reports: a pattern
        std::string shown;   // a text the pane shows afterwards, if any
    };
    // A shell reports a death by signal as 128 plus its number, so 134 is SIGABRT (6). SIGTERM and
    // SIGHUP give 0 because the probe catches them and ends normally.
    const std::vector<Ending> endings = {
        {"a normal end", "q", 0, "status 0", ""},
        {"an error returned", "e", 0, "status 2", "error: the probe ends with an error"},
        {"SIGTERM", "", SIGTERM, "status 0", ""},
        {"SIGHUP", "", SIGHUP, "status 0", ""},
        {"korvane_base::fatal", "f", 0, "status 134", "the probe stops on purpose"},
        // 139 by default; a sanitizer's report ends with a status of its own
        {"SIGSEGV", "s", 0, "status [1-9][0-9]*", ""},
    };
    // The endings run side by side, each in a tmux server of its own: most of an ending's time is
    // spent waiting for its probe to start and to stop, and those waits can overlap.
    std::vector<std::unique_ptr<ScreenScene>> scenes;
    // Declared after scenes, so the panes are destroyed before the folders their scripts write to.
    std::vector<std::unique_ptr<Tmux>> panes;
    for (std::size_t i = 0; i < endings.size(); ++i) {
        scenes.push_back(std::make_unique<ScreenScene>("end-" + std::to_string(i)));
        panes.push_back(std::make_unique<Tmux>(scenes[i]->script(), columns, rows));
    }
    // This loop only sets each ending off; the results are checked in a second loop, so that no
    // probe's stop is waited for before the others have been told to end.
    for (std::size_t i = 0; i < endings.size(); ++i) {
        const Ending& ending = endings[i];
        const Tmux& tmux = *panes[i];
        SCOPED_TRACE(ending.name);
        // By the time a frame shows, the pid file is written and the probe's signal handling is in
        // place, both of which the kill below relies on.
        ASSERT_TRUE(comes_true([&] { return tmux.shows("row 9"); }));
        // The alternate screen and the mouse are on and the cursor is hidden. This shows that the
        // probe really took the terminal, without which the opposite check at the end would prove
        // nothing.
        EXPECT_EQ(tmux.display("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "1 1 0");
        if (ending.key.empty()) {
            // Goes to the probe alone, leaving the shell to print the status.
            kill(scenes[i]->probe_pid(), ending.signal);
        } else {
            tmux.keys({ending.key});
        }
    }
    for (std::size_t i = 0; i < endings.size(); ++i) {
        const Ending& ending = endings[i];
        const Tmux& tmux = *panes[i];
        SCOPED_TRACE(ending.name);
        ASSERT_TRUE(comes_true([&] { return tmux.shows("done"); })) << fmt::format("{}", fmt::join(tmux.capture(), "\n"));
        // With the lines scrolled off the top: a sanitizer's crash report is long.
        const auto lines = tmux.capture(false, true);
        const std::string text = fmt::format("{}", fmt::join(lines, "\n"));
        EXPECT_EQ(lines.at(0), "the screen before") << text;
        // The frame was drawn on the alternate screen, so none of its rows may be left in the pane
        // or its history.
        EXPECT_EQ(text.find("row 9"), std::string::npos) << text;
        // The newlines on both sides make the status a whole line; the "done" after it supplies
        // the second one.
        EXPECT_TRUE(std::regex_search(text, std::regex("\n" + ending.status + "\n"))) << text;
        if (!ending.shown.empty()) {
            EXPECT_NE(text.find(ending.shown), std::string::npos) << text;
        }
        EXPECT_EQ(tmux.display("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "0 0 1");
        const auto before = read_text(scenes[i]->folder.path() / "before");
        // Two empty notes would be equal and let the comparison below pass without having compared
        // any settings.
        EXPECT_NE(before, "");
        EXPECT_EQ(read_text(scenes[i]->folder.path() / "after"), before);
    }
}

}  // namespace
