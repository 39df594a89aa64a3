/*
 * Builds the compare screen as lines of styled text, together with the cell areas where the mouse
 * can act on it. The App overload of draw takes a snapshot with screen_state, has the other
 * overload lay it out from top to bottom, then stores the resulting areas back in the app and
 * returns the lines. Layout works from the snapshot alone, and each area takes its row from the
 * number of lines pushed so far, so text and areas agree only while an area is computed before its
 * line is pushed.
 */
#include "korvane/compare/screen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "korvane/compare/time_text.hpp"

namespace korvane::compare {
namespace {

using platform::term::Colour;
using platform::term::Line;
using platform::term::Named;
using platform::term::Run;
using platform::term::Style;

constexpr Style PLAIN{};
constexpr Style BOLD{Colour{}, Colour{}, true};
constexpr Style GREY{Named::DarkGrey, Colour{}, false};
constexpr Style SELECTED{Named::Black, Named::Green, true};
constexpr Style LABEL{Named::White, Colour::rgb(50, 54, 66), false};
constexpr Style LEVELS{Named::Cyan, Colour::rgb(30, 34, 44), false};
constexpr Style CURSOR{Named::White, Named::Blue, false};
constexpr Style ORIGIN{Named::Black, Named::Yellow, false};

// Level glyphs: a space, then the lower blocks one eighth higher each.
constexpr const char* GLYPHS[9] = {" ", "\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};

constexpr const char* HELP[4] = {
    " 1-9 or \u2190 \u2192   switch version            click / drag the timeline   set the origin and play from it",
    " \u2191 \u2193          another piece             o   origin here      c   clear the origin",
    " Space        pause / resume            Enter   play from the origin again",
    " , .          back / forward 5 s        m   mark this spot (written to compare_marks.txt)     q   quit"};
constexpr const char* HELP_MIDI =
    " 0            MIDI out: the piece's MIDI goes to the MIDI port from the same spot (held notes start at their "
    "next strike)";

// Cells a text takes: one per code point.
std::uint16_t cells(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return static_cast<std::uint16_t>(std::min<std::size_t>(n, 65535));
}

// A clickable area on `row` from column `x`, kept inside the 16-bit cell space.
CellRect area_at(std::uint32_t x, std::uint32_t row, std::uint32_t width) {
    const auto cx = static_cast<std::uint16_t>(std::min<std::uint32_t>(x, 65535));
    const auto cy = static_cast<std::uint16_t>(std::min<std::uint32_t>(row, 65535));
    // The width is cut so that x + width stays within 65535: x 65530 with width 10 keeps 5. On row
    // 65535 the height is 0, so the area contains no cell.
    const auto w = static_cast<std::uint16_t>(std::min<std::uint32_t>(width, 65535u - cx));
    return CellRect{cx, cy, w, static_cast<std::uint16_t>(cy == 65535 ? 0 : 1)};
}

// The nearest column to `frame` of `n`, halves away from zero, saturating at 0.
std::size_t column_of(double frame, double l1, std::size_t n) {
    // Frame 0 falls on the first column and frame l1 on the last: frame 500 of 1000 over 241
    // columns gives 120. The cap at 1e18 keeps the cast to an integer defined.
    const double at = std::round(frame / l1 * static_cast<double>(n - 1));
    const std::size_t c = at <= 0.0 ? 0 : static_cast<std::size_t>(std::min(at, 1e18));
    return std::min(n - 1, c);
}

std::string time_of(std::uint64_t frames, double rate) { return time_text(static_cast<double>(frames) / rate); }

bool starts_with_number(const std::string& label, std::size_t k) { return label.starts_with(std::to_string(k)); }

void timeline(const ScreenState& s, std::uint16_t width, Line& line) {
    std::size_t n = width < 4 ? 0 : width - 4;
    // The bar keeps at least 20 columns even on a narrower terminal, which also keeps n - 1 in
    // column_of above 0.
    n = std::clamp<std::size_t>(n, 20, 240);
    const double l1 = static_cast<double>(std::max<std::uint64_t>(s.length, 1));
    const std::size_t cursor = column_of(static_cast<double>(s.position), l1, n);
    const bool has_origin = s.origin != clips::NONE;
    const std::size_t origin = has_origin ? column_of(static_cast<double>(s.origin), l1, n) : 0;

    // The peak is taken over every version, so that bars keep one scale when the version changes.
    // Its small starting value keeps a silent piece from dividing by 0.
    float peak = 1e-9f;
    for (const Overview& o : s.overviews)
        for (const float v : o)
            if (!std::isnan(v)) peak = std::max(peak, v);
    const Overview* shown = s.overviews.empty() ? nullptr : &s.overviews[std::min(s.version, s.overviews.size() - 1)];
    const std::size_t m = shown ? shown->size() : 0;

    line.push_back(Run{"  ", PLAIN});
    for (std::size_t c = 0; c < n; ++c) {
        const std::size_t start = m * c / n;
        // Each column shows the loudest of its slices: with 600 slices and 240 columns, column 1
        // takes slices 2 to 4. Without an overview m is 0, the range is empty and `shown` is not
        // dereferenced.
        const std::size_t end = std::min(m, std::max(start + 1, m * (c + 1) / n));
        float v = 0.0f;
        for (std::size_t i = start; i < end; ++i)
            if (!std::isnan((*shown)[i])) v = std::max(v, (*shown)[i]);
        const float r = std::max(v / peak, 1e-6f);
        // The glyphs span the 48 dB below the peak: a slice 24 dB down gives level 0.5 and glyph
        // 4, the half block. The floor of 1e-6 on r keeps log10 away from 0, so silence ends as a
        // blank.
        const float level = std::clamp((20.0f * std::log10(r) + 48.0f) / 48.0f, 0.0f, 1.0f);
        const auto glyph = static_cast<std::size_t>(std::round(level * 8.0f));
        // The origin wins where it shares a column with the cursor.
        const Style style = has_origin && c == origin ? ORIGIN : c == cursor ? CURSOR : LEVELS;
        line.push_back(Run{GLYPHS[std::min<std::size_t>(glyph, 8)], style});
    }
}

}  // namespace

Drawn draw(const ScreenState& s, CellRect area) {
    Drawn d;
    auto& lines = d.lines;
    // The row the next pushed line will take; calling it after the push would put an area one row
    // too low.
    const auto row = [&] { return static_cast<std::uint32_t>(area.y) + static_cast<std::uint32_t>(lines.size()); };

    lines.push_back({Run{" korvane-cli compare ", BOLD},
                     Run{fmt::format("  {}   {}", s.output, s.level_match ? "loudness matched" : "levels as in the files"),
                         GREY}});
    lines.push_back({});
    if (s.pieces.size() >= 2) {
        for (std::size_t i = 0; i < s.pieces.size(); ++i) {
            std::string text = fmt::format(" {} {} ", i == s.piece ? "\u25B6" : " ", s.pieces[i]);
            d.hits.push_back(HitArea{area_at(area.x + 1u, row(), cells(text)), HitArea::Kind::Piece, i});
            lines.push_back({Run{" ", PLAIN}, Run{std::move(text), i == s.piece ? BOLD : GREY}});
        }
        lines.push_back({});
    }

    const Set& set = *s.set;
    // The leading blank is why areas start at column 1. Each label then moves on by its width and
    // the two blanks after it: a first label of 7 cells covers columns 1 to 7 and the second
    // starts at 10.
    Line versions{Run{" ", PLAIN}};
    std::uint32_t column = 1;
    for (std::size_t i = 0; i < set.versions.size(); ++i) {
        const std::string& label = set.versions[i].label;
        // A label that already begins with its number is not numbered again: version 2 labelled "2
        // master" shows as it is.
        std::string text = starts_with_number(label, i + 1) ? fmt::format(" {} ", label) : fmt::format(" {} {} ", i + 1, label);
        const std::uint16_t w = cells(text);
        d.hits.push_back(HitArea{area_at(area.x + column, row(), w), HitArea::Kind::Version, i});
        versions.push_back(Run{std::move(text), i == s.version ? SELECTED : LABEL});
        versions.push_back(Run{"  ", PLAIN});
        column += w + 2u;
    }
    lines.push_back(std::move(versions));

    // The set must hold at least one version, or size() - 1 wraps and the index falls outside the
    // list.
    const Version& selected = set.versions[std::min(s.version, set.versions.size() - 1)];
    // The MIDI version is recognised by its place, last in the set; versions added after it would
    // break this test.
    if (s.midi_version && s.version + 1 == set.versions.size()) {
        lines.push_back({Run{fmt::format(" {} sent to {}: the instrument listening there plays (its level is its own)",
                                         shown(selected.path), s.sender_port ? *s.sender_port : "(not connected)"),
                             GREY}});
    } else {
        const double level = s.version < s.levels.size() ? s.levels[s.version] : 0.0;
        const std::string note = s.level_match ? fmt::format("   ({:+.1f} dB to match)", level) : std::string();
        lines.push_back({Run{fmt::format(" {}{}", shown(selected.path), note), GREY}});
    }
    lines.push_back({});

    Line bar;
    timeline(s, area.width, bar);
    // After the margin run each column is a run of its own, so the run count is the bar's width in
    // cells. Merging neighbouring runs of one style would shrink the clickable area.
    const auto n = static_cast<std::uint32_t>(bar.size() - 1);
    d.timeline = area_at(area.x + 2u, row(), n);
    d.timeline.height = 1;
    lines.push_back(std::move(bar));

    const std::uint64_t l1 = std::max<std::uint64_t>(s.length, 1);
    lines.push_back({Run{fmt::format("  {} / {}", time_of(s.position, s.rate), time_of(l1, s.rate)), BOLD},
                     Run{s.paused ? "   paused" : "", Style{Named::Yellow, Colour{}, false}},
                     Run{s.origin != clips::NONE
                             ? fmt::format("   origin at {}: switching jumps back there",
                                           time_of(static_cast<std::uint64_t>(s.origin), s.rate))
                             : std::string("   no origin: switching keeps the position"),
                         GREY}});
    lines.push_back({});
    for (const char* help : HELP) lines.push_back({Run{help, GREY}});
    if (s.midi_version) lines.push_back({Run{HELP_MIDI, GREY}});
    // The command's loop draws before it switches pieces, so this line is on screen while the load
    // blocks.
    if (s.pending) {
        lines.push_back({});
        lines.push_back({Run{fmt::format(" loading {} ...", *s.pending), Style{Named::Yellow, Colour{}, false}}});
    }
    if (!s.status.empty()) {
        lines.push_back({});
        // The colour hangs on the wording: a status that does not begin with "marked" shows in
        // red.
        const Colour colour = s.status.starts_with("marked") ? Named::Green : Named::Red;
        lines.push_back({Run{" " + s.status, Style{colour, Colour{}, false}}});
    }
    return d;
}

// `set` points into the app while the piece names are copied, so the snapshot must be used before
// the app's sets change or go away.
ScreenState screen_state(const App& app) {
    ScreenState s;
    s.output = app.player().name();
    s.level_match = app.level_match();
    for (const Set& set : app.sets()) s.pieces.push_back(set.name);
    s.piece = app.piece();
    s.set = &app.set();
    s.midi_version = app.has_midi_version();
    s.version = app.version();
    s.sender_port = app.sender_port();
    s.levels = app.levels();
    s.overviews = app.overviews();
    s.length = app.control().length();
    s.position = app.position();
    s.paused = app.control().paused();
    s.origin = app.control().origin();
    s.rate = app.rate();
    if (app.pending && *app.pending < app.sets().size()) s.pending = app.sets()[*app.pending].name;
    s.status = app.status();
    return s;
}

// The stored areas belong to the frame returned here and replace those of the frame before.
platform::term::Frame draw(App& app, CellRect area) {
    Drawn d = draw(screen_state(app), area);
    app.hits = std::move(d.hits);
    app.timeline = d.timeline;
    // A member of a local is not moved implicitly; without std::move the lines would be copied.
    return std::move(d.lines);
}

}  // namespace korvane::compare
