#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "korvane/live/gui/widgets.hpp"
#include "korvane/touch/touch.hpp"

// The sound area's geometry and words as pure functions, so that where a slider, a band or a
// curve handle lies, and what a drag there sets, can be checked without drawing. Canvas points
// throughout. Any thread; only the functions that return text allocate.
namespace korvane::live::gui {

inline constexpr Colour ENGINE_ACCENT{255, 150, 20};
inline constexpr Colour SPACE_COLOUR{70, 150, 255};
inline constexpr Colour AMPLIFIER_COLOUR{220, 95, 225};
inline constexpr Colour PICTURE_EDGE{92, 98, 110};
inline constexpr Colour CHANGED{200, 90, 210};  // a knob away from its preset value
inline constexpr Colour EQ_BAR{90, 170, 230};
inline constexpr Colour GRID{30, 34, 44};
inline constexpr Colour SELECTED_ROW{52, 56, 66};
inline constexpr Colour CURVE_BUTTON_ON{70, 60, 20};
inline constexpr Colour ICON_IDLE{92, 100, 116};
inline constexpr Colour HANDLE_YELLOW{255, 220, 70};
inline constexpr Colour GRAPH{24, 27, 34};

// A list of ready-made choices shown in place of slider groups: its index for the choice list
// action (0 Space, 1 Amplifier), name, the groups it sets, its key and its colour.
struct ChoiceList {
    std::uint64_t index = 0;
    std::string_view name;
    std::span<const std::string_view> groups;
    char key = 0;
    Colour colour;
};
// Amplifier, then Space: the order of the screen's rows.
std::array<ChoiceList, 2> choice_lists();

// A slider panel's grid: `rows` rows of columns `column_width` wide.
struct PanelGrid {
    std::size_t rows = 1;
    float column_width = 0;
};
PanelGrid panel_grid(float width, std::size_t cells, std::size_t columns);
// Cell `i` of a panel, filled top to bottom, then left to right; none when its bottom lies below
// the panel.
std::optional<Rect> panel_cell(Rect panel, const PanelGrid& grid, std::size_t i);
// A cell's slider track, from x0 to x1 at its middle; a knob with a key curve leaves room for its
// range text.
struct Track {
    float a = 0, b = 0;
};
Track slider_track(Rect cell, bool curve);
// The value under a pointer at x on a track: the ends hold past the track.
double value_on_track(const Track& t, float x, double minimum, double maximum);
// Where the key-curve preview puts its nine points along a track (A0, C1, C2 … C8 on 88 keys).
inline constexpr std::array<double, 9> CURVE_PREVIEW_AT{0.0,         1.0 / 29,  5.0 / 29,  9.0 / 29, 13.0 / 29,
                                                         17.0 / 29, 21.0 / 29, 25.0 / 29, 1.0};

// The equaliser's bars area in a panel and its bands.
struct EqBars {
    Rect area;
    float pitch = 0;  // one band's width
    float mid = 0;    // the 0 dB line
    float half = 0;   // the height of 12 dB
};
EqBars eq_bars(Rect panel, std::size_t bands);
std::size_t eq_band_at(const EqBars& bars, float x, std::size_t bands);
// The level a drag sets at height y: ±12 dB at the area's edges, held beyond them.
double eq_level_at(const EqBars& bars, float y);
// A band's centre frequency as the read-out names it: "63 Hz", "1 kHz".
std::string eq_frequency(std::string_view knob);

// Engine groups side by side across the sound area: each group's width.
float group_width(float width, std::size_t groups);

// The velocity curve panel's graph: a square of side `side` from (left, top).
struct CurveGraph {
    float left = 0, top = 0, side = 0;
    float x_of(double input) const { return left + static_cast<float>((input - 1) / 126.0) * side; }
    float y_of(double output) const { return top + side - static_cast<float>((output - 1) / 126.0) * side; }
};
CurveGraph curve_graph(Rect panel);
// The output velocity the curve gives an input velocity 1 to 127.
std::uint8_t curve_out(const touch::Touch& curve, int input);
// The input velocity under handle i (0 to 8).
int handle_input(std::size_t handle);
// The velocity at the pointer's height on the graph, 1 to 127.
int velocity_at(const CurveGraph& graph, float y);
// A drag of handle i to velocity v: softest, loudest, or a drawn point (which makes the curve
// Custom, starting from the one in use).
void drag_handle(touch::Touch& curve, std::size_t handle, int v);
// The default curve, all-notes switch aside.
bool is_default(const touch::Touch& curve);
// The last-note word as the panel reads it: the input and output velocity, none before the first.
struct LastNote {
    int input = 0, output = 0;
};
std::optional<LastNote> last_note(std::uint32_t word);

// The picture's texture coordinates that cover an area with it: scaled to fill, centred across
// and a fifth of the way down.
struct Cover {
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};
Cover picture_cover(float area_w, float area_h, float picture_w, float picture_h);

// The title card's words about the open preset: a kicker above its name and a description
// below, each possibly empty. `opened` is the last opened preset's id and name.
struct CardWords {
    std::string kicker;
    std::string description;
};
CardWords card_words(std::string_view preset_name,
                     const std::optional<std::pair<std::string, std::string>>& opened);

}  // namespace korvane::live::gui
