#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "korvane/live/gui/kit/fonts.hpp"

struct ImDrawList;

// The small controls the main screen and the pop-ups are built from, drawn into the toolkit's
// current window (its clip rectangle, its identity, whether it is disabled). Coordinates are
// canvas points. They keep no state; only the icon texture outlives a frame. Window thread,
// inside a frame; they allocate only through the toolkit's own buffers.
namespace korvane::live::gui {

using kit::Family;
using kit::Font;

// 8-bit colour with straight alpha.
struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Colour&, const Colour&) = default;
};

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
};

// An identity source: a text, or a text and a row index for a row of like controls. Combined with
// the current window's identity, so the same source may be used again in another area.
struct Id {
    std::string_view text;
    std::optional<std::uint64_t> index;
    Id(std::string_view t) : text(t) {}
    Id(const char* t) : text(t) {}
    Id(std::string_view t, std::uint64_t i) : text(t), index(i) {}
};

inline constexpr Colour TEXT{214, 218, 226};
inline constexpr Colour DIM{126, 134, 148};
inline constexpr Colour CHOOSER_FACE{50, 60, 80};
inline constexpr Colour CHOOSER_HOVERED{72, 82, 102};
inline constexpr Colour CHOOSER_PRESSED{94, 104, 124};
inline constexpr Colour SLIDER_TRACK{52, 58, 70};
inline constexpr Colour SLIDER_FILL{58, 150, 221};
inline constexpr Colour SLIDER_KNOB{98, 190, 255};
inline constexpr Colour WHITE{255, 255, 255};
inline constexpr Colour CANVAS{16, 18, 22};
inline constexpr Colour PANEL_FILL{23, 26, 32};
inline constexpr Colour PANEL_EDGE{52, 58, 70};
inline constexpr Colour FOCUS_OUTLINE{60, 140, 240};

// The colour as the painter takes it, its alpha times the style's, so what is drawn in a disabled
// area fades with the toolkit's own controls.
std::uint32_t paint(Colour colour);

// The current window's painter.
ImDrawList* painter();

// A text placed by its left centre, or centred on a point.
void text_left(ImDrawList* painter, float x, float cy, std::string_view text, Font font, Colour colour);
void text_centred(ImDrawList* painter, float cx, float cy, std::string_view text, Font font, Colour colour);

// An action button of the pop-ups, laid out in the window's flow: the label at 13 points on
// `fill`, corner radius 4, at least (label width + 26) × 26 points. It can take the keyboard focus
// (Tab, a click); true when clicked, or when the focused button is pressed from the keyboard.
bool act(std::string_view label, Colour fill);

// A dim line of text at 12.5 points, wrapping at the available width.
void hint(std::string_view text);

// Controls with a fixed rectangle; true when clicked with the primary button (pressed and
// released on it).
bool button(Id id, Rect r, std::string_view label, Colour fill, Colour label_colour);
bool tip_button(Id id, Rect r, std::string_view label, std::string_view hover, Colour fill, Colour label_colour);
bool chooser(Id id, Rect r, std::string_view text, Colour text_colour);

// A compact slider: label, track from x0 + 58 to x1 − 34, value text. The new value while dragged
// or clicked (even when equal to `value`); never when not enabled. `maximum` > `minimum`.
std::optional<double> small_slider(std::string_view id, Rect r, std::string_view label, double value, double minimum,
                                   double maximum, std::string_view value_text, bool enabled);

// The one-line width in points of a text in a font at the current zoom.
float width(std::string_view text, Font font);
float text_width(std::string_view text, const Font& font);

// A text at the left centre of `r`, cut off at its edges.
void words_in(ImDrawList* painter, Rect r, std::string_view text, Font font, Colour colour);

// `text` as the toolkit's tooltip beside the pointer, kept inside the window: moved in from an
// edge it would cross, and wrapped to the window's width when wider than it.
void tooltip(std::string_view text);

// The program's icon as a texture handle (null without a painter).
void* icon();

// A panel's frame: filled, outlined (in the accent × 0.7 when given) and titled at the top left.
void frame(ImDrawList* painter, Rect r, std::string_view title, std::optional<Colour> accent);

}  // namespace korvane::live::gui
