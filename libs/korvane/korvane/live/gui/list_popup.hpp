#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/live/dialog.hpp"
#include "korvane/live/gui/widgets.hpp"

// The list chooser's arithmetic, apart from its drawing so that the layout can be checked
// without a frame: how a row's text splits, how high the rows area may grow, where a long text
// is cut. Window thread for the ones that measure text (they read the toolkit's fonts), any
// thread for the rest.
namespace korvane::live::gui {

// A row's text as the list shows it: the name before the first tab, the description after it,
// and a leading "(•) " or "( ) " taken as a tick box rather than shown.
struct ListLine {
    enum class Tick : std::uint8_t { None, On, Off };
    std::string_view left;
    std::optional<std::string_view> right;
    Tick tick = Tick::None;
    bool heading = false;
};
ListLine list_line(const ListRow& row);

// The title's first line, and the note under it (what follows the first line break).
std::pair<std::string_view, std::optional<std::string_view>> title_and_note(std::string_view title);

// The estimated height of all rows (34 points a heading, 24 any other, each with the toolkit's
// item spacing `spacing`), capped at 640.
float rows_estimate(const std::vector<ListRow>& rows, float spacing);

// The rows area's greatest height in a window `height` points high: the preset list keeps
// room for its description box (`about` points high) under the rows.
float rows_limit(float height, bool presets, float about);

// The description box's height: three rows of the 13.5-point proportional font, plus 2 points.
// Reads the fonts of the frame being drawn.
float about_height();

// `text` cut to `limit` points in `font` with a trailing "…", and whether it had to be cut.
std::pair<std::string, bool> cut_to(std::string_view text, Font font, float limit);

}  // namespace korvane::live::gui
