// The full-screen drawing of the terminal layer at 200 x 50 cells: a frame built as the compare
// screen builds one (runs of text, a timeline of one styled glyph a column) and laid and diffed
// against the previous one, with one line changed (the time line, as every 50 ms while playing)
// or with a new size (everything repainted). The bytes go to /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "platform/term/screen.hpp"
#include "platform/term/terminal.hpp"

namespace {

using namespace platform::term;

constexpr Size size{200, 50};

Frame build(std::uint64_t turn) {
    static constexpr const char* glyphs[] = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
    const Style grey{Named::DarkGrey, Named::Default, false};
    const Style label{Named::White, Colour::rgb(50, 54, 66), false};
    const Style selected{Named::Black, Named::Green, true};
    Frame f;
    f.push_back({{" korvane-cli compare ", Style{Named::Default, Named::Default, true}},
                 {"  test output   loudness matched", grey}});
    f.push_back({});
    Line versions{{" ", {}}};
    for (int v = 1; v <= 6; ++v) {
        versions.push_back({fmt::format(" {} version {} ", v, v), v == 2 ? selected : label});
        versions.push_back({"  ", {}});
    }
    f.push_back(std::move(versions));
    f.push_back({{" renders/piece_2_version.flac   (-3.2 dB to match)", grey}});
    f.push_back({});
    Line timeline{{"  ", {}}};
    const std::size_t cursor = turn % 196;
    for (std::size_t c = 0; c < 196; ++c) {
        const Style s = c == cursor ? Style{Named::White, Named::Blue, false}
                                    : Style{Named::Cyan, Colour::rgb(30, 34, 44), false};
        timeline.push_back({glyphs[(c * 7) % 9], s});
    }
    f.push_back(std::move(timeline));
    f.push_back({{fmt::format("  0:{:04.1f} / 3:12.0", static_cast<double>(turn % 600) / 10.0),
                  Style{Named::Default, Named::Default, true}},
                 {"", {}},
                 {"   no origin: switching keeps the position", grey}});
    f.push_back({});
    for (int i = 0; f.size() < size.rows; ++i) f.push_back({{fmt::format(" help line {} of the screen", i), grey}});
    return f;
}

void BM_DrawOneChangedLine(benchmark::State& state) {
    const int null = open("/dev/null", O_WRONLY);
    Terminal terminal(null, null);
    Screen screen(terminal);
    std::uint64_t turn = 0;
    (void)screen.draw(build(turn), size);
    for (auto _ : state) {
        // Same cursor column each turn: only the time line changes.
        turn += 196;
        benchmark::DoNotOptimize(screen.draw(build(turn), size));
    }
    close(null);
}
BENCHMARK(BM_DrawOneChangedLine)->Unit(benchmark::kMicrosecond);

void BM_DrawEveryCell(benchmark::State& state) {
    const int null = open("/dev/null", O_WRONLY);
    Terminal terminal(null, null);
    Screen screen(terminal);
    std::uint64_t turn = 0;
    for (auto _ : state) {
        // A new size each turn: every cell is written.
        const Size s{static_cast<std::uint16_t>(size.columns - (turn & 1)), size.rows};
        benchmark::DoNotOptimize(screen.draw(build(++turn), s));
    }
    close(null);
}
BENCHMARK(BM_DrawEveryCell)->Unit(benchmark::kMicrosecond);

}  // namespace
