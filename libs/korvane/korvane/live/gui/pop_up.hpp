#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "korvane/live/action.hpp"
#include "korvane/live/gui/screen_geometry.hpp"
#include "korvane/live/gui/widgets.hpp"
#include "korvane/live/key_help.hpp"

// The frame every pop-up of the window is drawn in, and what a pop-up may ask of the application
// in one frame. A pop-up never changes the App while it draws: it records its one request in a
// `Pending`, which `Gui::dialog` carries out once the pop-up has been drawn. Window thread,
// inside a frame; drawing allocates only through the toolkit's buffers.
namespace korvane::live::gui {

// The pop-ups' fills and colours beyond the screen's own (screen_geometry.hpp).
inline constexpr Colour CONFIRM_FILL{30, 92, 50};
inline constexpr Colour SECONDARY_FILL{50, 60, 80};
inline constexpr Colour ON_FILL{70, 84, 112};
inline constexpr Colour ACCENT{60, 140, 240};
inline constexpr Colour HEADING_TEXT{143, 166, 200};
inline constexpr Colour HOVERED_ROW{37, 40, 46};
inline constexpr Colour SHADE{0, 0, 0, 150};

// What one frame's pop-up asks for, carried out after it was drawn in this order: the key
// curve's bar edit, then the confirmation, then the one action. The first request of a kind in
// a frame holds; a second click in the same frame is not a second press.
struct Pending {
    // Confirms the dialog; a list's clicked row becomes its selected row first.
    struct Confirm {
        std::optional<std::size_t> row;
    };
    struct BarEdit {
        std::string_view knob;
        std::size_t bar = 0;
        double value = 0.0;
    };
    std::variant<std::monostate, Confirm, Action> what;
    std::optional<BarEdit> bar;

    void confirm(std::optional<std::size_t> row = std::nullopt) {
        if (std::holds_alternative<std::monostate>(what)) what = Confirm{row};
    }
    void run(Action action) {
        if (std::holds_alternative<std::monostate>(what)) what = action;
    }
    void escape() { run(Action::of(Action::Tag::Escape)); }
    bool empty() const { return std::holds_alternative<std::monostate>(what) && !bar; }
};

// The shaded, framed pop-up: the shade over the whole window (unless left out), then the framed
// window centred on the window (or hung 84 points below its top centre), its body scrolling
// once it is taller than the window less 48 points. The toolkit keeps a pop-up's memory (its
// scroll, its size) under its title.
class PopUp {
public:
    enum class Place : std::uint8_t { Centre, Top };

    struct Options {
        bool shade = true;
        Place place = Place::Centre;
        float width = 0.0f;  // the body's width in points; 0 takes its content's
    };

    template <class R>
    struct Shown {
        R result;
        bool shade_clicked = false;
    };

    // Draws the shade and the frame, the title (when not empty) and runs `body` inside.
    template <class Body>
    static auto show(std::string_view title, Options options, Body&& body) {
        using R = std::invoke_result_t<Body&>;
        const bool clicked = begin(title, options);
        if constexpr (std::is_void_v<R>) {
            body();
            end();
            return Shown<std::monostate>{{}, clicked};
        } else {
            R result = body();
            end();
            return Shown<R>{std::move(result), clicked};
        }
    }

    // The body's greatest height for a window `height` points high: it never drops below 60.
    static float body_limit(float height);

private:
    static bool begin(std::string_view title, const Options& options);
    static void end();
};

// The tick box alone, painted into `r` (14 x 14 points wherever it is used): ticked or not,
// lit while the pointer is over its row.
void tick_mark(ImDrawList* painter, Rect r, bool on, bool hovered);

// The help pop-up's keys list height in a window `height` points high: 80 to 790 points.
float help_keys_height(float height);
// The help pop-up's grid of keys: a header row, then one striped row per help row, in three
// columns at least 96 points wide whose cells wrap at 520.
void key_grid(std::span<const HelpRow> rows);

// Vertical space in points below the last item.
void gap(float points);
// A label wrapped at the body's width.
void wrapped(std::string_view text, Font font, Colour colour);
// A label on one line.
void text_line(std::string_view text, Font font, Colour colour);

}  // namespace korvane::live::gui
