#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvane/live/action.hpp"
#include "korvane/live/records.hpp"
#include "korvane_core/params/params.hpp"

namespace korvane::live {
class App;
}

// The compare pop-up: the user's sound against another preset, slider by slider, each row showing
// where the current sound stands between the two. It changes nothing while drawn: it answers with
// requests that `apply_compare_ask` carries out right after it, in the same frame, so every row
// is drawn from what the application holds. Window thread; texts allocate.
namespace korvane::live::gui {

// Where the current sound stands between the starting sound (0) and the other sound (1) for one
// knob. Of the knob's value and its eight curve bars (no curve counting as zeros), the number on
// which the two sounds differ most decides (of equal differences the later one, so a curve that
// moves as far as the value shows its own share); 0 when they differ there by less than 1e-12.
double compare_fraction(const korvane_core::params::Params& starting, const korvane_core::params::Params& other,
                        const korvane_core::params::Params& current, std::size_t knob);

// A knob's value as a row shows it: "curve" when the sound has a per-key curve for it.
std::string compare_value_text(const korvane_core::params::Params& sound, std::size_t knob);

// The line that counts the differing sliders (the settings not on the panels counting as one).
std::string compare_count_line(std::size_t differing, std::string_view other);

// "Compare {yours} with {theirs}".
std::string compare_title(const Compare& compare);

// Whether every setting no slider shows already has the other sound's value in `current`.
bool unseen_taken(const Compare& compare, const korvane_core::params::Params& current);

// The height of the scrolling rows: at most what the window leaves (its height less the frame's
// margins and the pop-up's fixed parts, 72 to 480 points), at least as much of the rows as fits.
float compare_rows_height(float window_height, std::size_t headings, std::size_t rows);

enum class FileState : std::uint8_t { None, Stopped, Playing };

// What the pop-up reads each frame.
struct CompareView {
    const Compare* compare = nullptr;
    const korvane_core::params::Params* current = nullptr;
    bool fine = false;  // fine mode, or Shift, Ctrl or Alt held: the wheel's small step
    FileState file = FileState::None;
    bool moved = false;       // the pointer moved this frame
    std::int32_t wheel = 0;   // the frame's wheel steps
    float window_height = 992.0f;
};

// What the pop-up asks for in one frame.
struct CompareAsk {
    std::optional<std::pair<std::string_view, double>> row;  // a knob and its place between the two
    std::optional<double> all;                                // the place of every unlocked slider
    std::optional<std::string_view> lock;                     // lock or unlock this knob
    std::optional<bool> unseen_theirs;  // the settings not on the panels: the other's (true) or yours
    bool put_back = false;
    bool save_new = false;
    std::optional<Action::Tag> action;  // CompareHear, PlayFile, Escape (keep and close) or CompareWith
    friend bool operator==(const CompareAsk&, const CompareAsk&) = default;
};

// Draws the pop-up's contents under its title.
CompareAsk compare_body(const CompareView& view);

// Carries out the requests in their order: a row, all at once, a lock, the settings not on the
// panels, put all back, save as new. The pending action is left to the dispatcher.
void apply_compare_ask(App& app, const CompareAsk& ask);

}  // namespace korvane::live::gui
