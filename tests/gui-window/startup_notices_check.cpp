// The desktop program started as a user starts it, under Xvfb, with news the user must read
// before playing: the preset kept in its settings is broken, or gone, and the OSC port is held by
// another program. The status line is read back from screenshots of its window, sentence by
// sentence: the glyphs of each expected sentence, laid out with the fonts the window bakes, must
// match the columns of ink on the line.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "korvane/live/gui/kit/fonts.hpp"
#include "korvane/live/gui/screen_geometry.hpp"
#include "korvane/live/settings.hpp"
#include "korvane/product/product.hpp"
#include "platform/picture/decode.hpp"
#include "platform/udp.hpp"
#include "support/built_paths.hpp"
#include "support/run_command.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = korvane::live::gui;
using Clock = std::chrono::steady_clock;

extern "C" char** environ;

// The status line's box on the window's 1600 × 992 canvas, at one pixel per point, and its text
// size, as the main screen lays them out.
struct Line {
    int x0, x1, y0, y1;
};
Line status_line() {
    const gui::Rect canvas{0.0f, 0.0f, 1600.0f, 992.0f};
    const float mid = gui::bottom_band(canvas).centre;
    return {static_cast<int>(canvas.x0 + 10), static_cast<int>(mid - 98), static_cast<int>(canvas.y1 - 106),
            static_cast<int>(canvas.y1 - 88)};
}
constexpr float STATUS_SIZE = 13.0f;

// The pixel columns [x0, x1) of each visible glyph of `text` (UTF-8) set from `x`, where the
// toolkit puts them: the pen starts on a whole pixel and advances by the glyphs' widths.
std::vector<std::pair<int, int>> glyph_columns(const ImFont& font, std::string_view text, float x) {
    std::vector<std::pair<int, int>> out;
    const float scale = STATUS_SIZE / font.FontSize;
    float pen = std::floor(x);
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        unsigned int c = 0;
        at += ImTextCharFromUtf8(&c, at, end);
        const ImFontGlyph* g = font.FindGlyph(static_cast<ImWchar>(c));
        if (g == nullptr) continue;
        if (g->Visible) {
            const int left = static_cast<int>(std::lround(pen + g->X0 * scale));
            out.emplace_back(left, static_cast<int>(std::lround(pen + g->X1 * scale)));
        }
        pen += g->AdvanceX * scale;
    }
    return out;
}

// Which columns of the status line hold amber ink: the line's amber (235, 200, 50) stands apart
// from the canvas, from the dim hint words and from white by its red far above its blue.
std::vector<bool> inked_columns(const platform::picture::Rgba& shot, const Line& line) {
    std::vector<bool> inked(static_cast<std::size_t>(line.x1), false);
    if (shot.width < static_cast<std::uint32_t>(line.x1) || shot.height < static_cast<std::uint32_t>(line.y1))
        return inked;
    for (int x = line.x0; x < line.x1; ++x)
        for (int y = line.y0 + 1; y < line.y1 - 1; ++y) {
            const std::size_t i = (static_cast<std::size_t>(y) * shot.width + static_cast<std::size_t>(x)) * 4;
            if (shot.pixels[i] - shot.pixels[i + 2] > 70) inked[static_cast<std::size_t>(x)] = true;
        }
    return inked;
}

// Whether the status line reads `text` alone: every glyph that starts inside the line has ink
// in its columns, and no ink lies outside the glyphs (a pixel of slack either side).
bool reads(const std::vector<bool>& inked, const Line& line, const ImFont& font, std::string_view text) {
    const auto glyphs = glyph_columns(font, text, static_cast<float>(line.x0));
    std::vector<bool> covered(inked.size(), false);
    for (const auto& [x0, x1] : glyphs) {
        if (x0 >= line.x1) break;
        bool any = false;
        for (int x = std::max(x0, line.x0); x < std::min(x1, line.x1); ++x)
            any = any || inked[static_cast<std::size_t>(x)];
        if (!any) return false;
        for (int x = std::max(x0 - 1, line.x0); x < std::min(x1 + 1, line.x1); ++x)
            covered[static_cast<std::size_t>(x)] = true;
    }
    for (int x = line.x0; x < line.x1; ++x)
        if (inked[static_cast<std::size_t>(x)] && !covered[static_cast<std::size_t>(x)]) return false;
    return true;
}

// The desktop program running in a home and settings of the test's own, its error stream kept.
class Desktop {
public:
    Desktop(const fs::path& settings, std::uint16_t osc_port, const fs::path& err) {
        const std::string program = korvane_test::built::korvane_desktop;
        const std::vector<std::string> args{program, "--silent", "--osc-in", std::to_string(osc_port), "--settings",
                                            settings.string()};
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        started_ = Clock::now();
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Desktop() { end(); }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Its window's id, asked for until it shows while the program runs (two minutes at most: a
    // start on a loaded machine with Mesa drawing in software is slow); empty when none came.
    // Asked again after a failed look: xdotool gives up on an X error when a window goes while it
    // walks the tree.
    std::string window() const {
        if (pid_ <= 0) return {};
        const auto until = Clock::now() + std::chrono::seconds(120);
        while (::kill(pid_, 0) == 0 && Clock::now() < until) {
            std::string id = korvane_test::run_command(
                fmt::format("xdotool search --all --pid {} --name '^Korvane$' 2>/dev/null | head -n1", pid_));
            while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
            if (!id.empty() && !id.starts_with("failed")) return id;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }

    // Asks it to end as a desktop does at logout (SIGTERM: the close path runs), killing it after
    // a minute.
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        const auto until = Clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        pid_ = -1;
    }

    Clock::time_point started() const { return started_; }

private:
    pid_t pid_ = -1;
    Clock::time_point started_;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class StartupNotices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        ASSERT_NE(std::string(korvane_test::built::korvane_desktop), "");
        // Nothing of the user's own settings, caches or documents is read or written.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "KORVANE_HOME"}) {
            const fs::path place = dir.path() / "user" / name;
            fs::create_directories(place);
            ::setenv(name, place.c_str(), 1);
        }
        ::setenv("KORVANE_TEST_NO_REDRAW", "1", 1);
        fonts.build(1.0f);
    }

    // The sentences the status line reads, in their order, from screenshots taken every quarter
    // of a second until `last` has been read or a minute and a half has passed (a loaded machine
    // draws and screenshots slowly); each with the seconds between the first and the last
    // screenshot that read it, and the time of the screenshot before its first (or of the
    // program's start, `began`, before the first screenshot), after which it appeared.
    struct Read {
        std::size_t sentence;
        double first, last, after;
    };
    std::vector<Read> read_line(const std::string& window, const std::vector<std::string>& sentences, Clock::time_point began) {
        const ImFont& font = *fonts.get({STATUS_SIZE, gui::kit::Family::Proportional});
        const Line line = status_line();
        const std::string shot = (dir.path() / "shot.png").string();
        std::vector<Read> seen;
        const auto start = Clock::now();
        double previous = std::chrono::duration<double>(began - start).count();
        while (Clock::now() - start < std::chrono::seconds(90)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            korvane_test::run_command(fmt::format("import -window {} '{}'", window, shot));
            const double at = std::chrono::duration<double>(Clock::now() - start).count();
            const std::string bytes = slurp(shot);
            auto decoded = platform::picture::decode_png(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            if (!decoded) continue;
            const auto inked = inked_columns(decoded->image, line);
            for (std::size_t s = 0; s < sentences.size(); ++s) {
                if (!reads(inked, line, font, sentences[s])) continue;
                if (seen.empty() || seen.back().sentence != s) seen.push_back({s, at, at, previous});
                seen.back().last = at;
                break;
            }
            previous = at;
            if (!seen.empty() && seen.back().sentence + 1 == sentences.size()) break;
        }
        return seen;
    }

    korvane_test::TempFolder dir{"startup-notices"};
    gui::kit::Fonts fonts;
};

// A kept preset that cannot be opened, then a busy OSC port: the preset's reason is the first
// thing on the status line and stays for seconds, the port's follows it, and the error stream has
// each once.
TEST_F(StartupNotices, AKeptPresetsReasonAndABusyPortAreEachReadInTurn) {
    const auto& product = korvane::product::current();
    auto busy = platform::udp::Socket::bind(platform::udp::Address::loopback_v4(0));
    ASSERT_TRUE(busy);
    const std::string osc = fmt::format(
        "OSC is off: port {} is in use by another program. {} takes the port as soon as it is free.", busy->port(),
        product.name);
    const fs::path broken = dir.path() / "Broken Tone.json";
    std::ofstream(broken) << "{\"base\": \"default\", \"params\": ";
    const fs::path gone = dir.path() / "Gone Tone.json";
    struct Case {
        fs::path kept;
        std::string said, error_line;
    };
    const Case cases[] = {
        {broken,
         fmt::format("Can't open the preset “Broken Tone”: the file is damaged or was made by another version of {}.",
                     product.name),
         "preset Broken Tone: "},
        {gone,
         fmt::format("The preset “Gone Tone” isn't there any more. {} starts on {}.", product.name,
                     product.default_sound_name),
         fmt::format("preset Gone Tone: {} isn't there any more; starting on {}\n", gone.string(),
                     product.default_sound_name)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        const fs::path settings = dir.path() / c.kept.stem() / "settings.json";
        const fs::path err = dir.path() / c.kept.stem() / "err.txt";
        korvane::live::keep_setting(settings, "preset", "file:" + c.kept.string());
        Desktop desktop(settings, busy->port(), err);
        const std::string window = desktop.window();
        ASSERT_FALSE(window.empty()) << "no window: " << slurp(err);
        const auto seen = read_line(window, {c.said, osc}, desktop.started());
        desktop.end();

        std::string told;
        for (const Read& r : seen)
            told += fmt::format(" sentence {} from {:.2f} s to {:.2f} s;", r.sentence, r.first, r.last);
        ASSERT_EQ(seen.size(), 2u) << "the line read:" << told << " the error stream: " << slurp(err);
        EXPECT_EQ(seen[0].sentence, 0u) << "the preset's reason first";
        EXPECT_EQ(seen[1].sentence, 1u) << "then the port's";
        // Held for its six seconds, not replaced in a frame. The preset's reason showed after the
        // screenshot before its first, and the port's by its own first: the longest it can have
        // been held, which screenshots that a loaded machine takes late only lengthen.
        EXPECT_GT(seen[1].first - seen[0].after, 4.0) << told;

        const std::string errors = slurp(err);
        EXPECT_EQ(occurrences(errors, c.error_line), 1u) << errors;
        EXPECT_EQ(occurrences("\n" + errors, "\npreset "), 1u) << errors;
        EXPECT_EQ(occurrences(errors, osc + "\n"), 1u) << errors;
    }
}

}  // namespace
