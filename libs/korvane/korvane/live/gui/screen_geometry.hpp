#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvane/live/action.hpp"
#include "korvane/live/gui/widgets.hpp"

// The main screen's geometry and numbers as pure functions, so that where things lie and what
// they read can be checked without drawing. Canvas points throughout. Any thread; nothing here
// allocates except the functions that return text.
namespace korvane::live::gui {

// Palette shared by the regions of the main screen.
inline constexpr Colour BAR{30, 34, 44};
inline constexpr Colour CARD{23, 26, 32};
inline constexpr Colour CARD_HOVERED{31, 34, 40};
inline constexpr Colour BUTTON{50, 60, 80};
inline constexpr Colour BUTTON_HOVERED{72, 82, 102};
inline constexpr Colour BUTTON_PRESSED{94, 104, 124};
inline constexpr Colour EDGE{52, 58, 70};
inline constexpr Colour AMBER{235, 200, 50};
inline constexpr Colour GREEN_FILL{30, 92, 50};
inline constexpr Colour GREEN_LIGHT{60, 210, 90};
inline constexpr Colour RED_FILL{120, 30, 20};
inline constexpr Colour ALARM_RED{255, 70, 50};
inline constexpr Colour BLUE{58, 150, 221};
inline constexpr Colour METER_RED{220, 40, 30};
inline constexpr Colour LIT_KEY{195, 50, 0};

// The plug-in's output mode: no transport row, the middle of the screen moved up.
inline constexpr std::uint32_t HOST_OUTPUT = 3;

// The top bar's controls in the order their clicks take precedence, should the input report
// more than one in a frame: the delay buttons, the output chooser, Fine, then the entries from
// right to left.
enum class TopControl : std::uint8_t { DelayLess, DelayMore, Output, Fine, File, Osc, MidiIn, NextPreset, PreviousPreset, Preset };
// The one action of the controls clicked in a frame; none when nothing was clicked.
std::optional<Action> top_bar_action(std::span<const TopControl> clicked);

// The regions of the main screen in a canvas, top to bottom.
struct Regions {
    Rect top_bar;
    float line1 = 0, line2 = 0;             // centre lines of the status lines
    std::optional<Rect> transport;          // the position bar's full height; none in host mode
    Rect sliders_switch;
    Rect buttons;
    Rect slot_strip;
    Rect sound;
    Rect hint;
    float take_top = 0, take_bottom = 0;
    Rect keys_and_pedal;                    // keyboard and pedal bar together, full width
};
Regions regions(Rect canvas, bool host);

// The output meter's coloured segments for one linear level, the meter's left end at `m` (it
// spans 440 points): green to −12 dB, amber to −3 dB, red above. Empty segments are absent.
struct Segment {
    float x0 = 0, x1 = 0;
    Colour colour;
};
struct MeterBar {
    std::array<std::optional<Segment>, 3> segments;  // green, amber, red
    std::optional<float> peak_x;                     // the held peak's mark
};
MeterBar meter_bar(float m, float level, float peak);
// A linear peak in dB as the meter prints it: at least −99.9, and −99.9 in silence.
double peak_db(float peak);
// A time as "m:ss.s": whole minutes, then the seconds within the minute to one decimal.
std::string clock_time(double seconds);
std::string recorded_time(std::uint64_t samples, double rate);

// The file's note density in `columns` columns: each column's share (0 to 1) of the largest
// value, each column taking at least one value, so a short overview repeats across columns.
std::vector<float> density(std::span<const float> values, std::size_t columns);
// Where a pointer at x on the position bar (inner span from `left`, `span` wide) sets the start
// point, in seconds: 0 left of the span, the length right of it.
double start_at(float x, float left, float span, double length);

// The on-screen keyboard: 52 white keys of width q, left edge kl, in a rectangle.
struct Keyboard {
    float left = 0, top = 0, bottom = 0, q = 0;
    float height() const { return bottom - top; }
    float black_bottom() const { return top + 0.62f * height(); }
};
inline constexpr int WHITE_KEYS = 52;
inline constexpr int LOWEST_KEY = 21;
inline constexpr int HIGHEST_KEY = 108;
bool is_black(int note);
// The keyboard laid out in a rectangle: keys at most 28 wide, centred.
Keyboard keyboard_in(Rect r);
// The rectangles of a key; white keys leave a 1-point gap on their right.
Rect key_rect(const Keyboard& k, int note);
// The key under a point and the velocity a press there plays; none outside the keyboard.
struct Struck {
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    friend bool operator==(const Struck&, const Struck&) = default;
};
std::optional<Struck> strike(const Keyboard& k, float x, float y);

// The bottom band: the keyboard's rectangle for a canvas (the keyboard, a 14-point gap and the
// 112-point pedal bar centred together) and the pedal bar's left edge.
struct BottomBand {
    Rect keyboard;
    float pedal_left = 0;
    float centre = 0;  // the keyboard's centre
};
BottomBand bottom_band(Rect canvas);
// The sustain value for a pointer at x on the pedal bar: 0 over its first 5 %, then up to 127.
std::uint8_t pedal_value(float pedal_left, float x);

// A slot card's mix summary: "-6 dB, ch 1-2, +1 oct, +20 ms"; empty for a slot that is off with
// the plain mix.
std::string slot_summary(bool on, float level_db, std::uint16_t channels, int octave, float delay_ms);
// The lamp's strength 0 to 1, `seconds` after the slot's last note: a quick fade over 150 ms,
// half as bright for a slot not heard.
float lamp_strength(double seconds, bool heard);

// A number in the hint line: whole above 100 (or when whole above 10), one decimal above 10,
// else two.
std::string hint_number(double value);

}  // namespace korvane::live::gui
