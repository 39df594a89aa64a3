#pragma once
#include <optional>
#include <span>
#include <string_view>

// The main window's slider panels: which knobs each shows, in the window's order. Constant data;
// safe on any thread; no allocation.
namespace korvane::live {

struct SliderPanel {
    std::string_view name;
    std::span<const std::string_view> knobs;  // in the panel's order
};

// The fourteen panels. No knob is on two of them; some knobs are on none.
std::span<const SliderPanel> slider_panels() noexcept;

// The name of the panel that shows a knob, or nothing.
std::optional<std::string_view> panel_of(std::string_view knob) noexcept;

// A panel's knobs by its name; none for a name the table does not hold.
std::span<const std::string_view> panel_knobs(std::string_view name) noexcept;

// The panels of the engine a sound uses, chosen by its `engine` knob: the plucked strings below
// 0.5, the piano from there on; `tag` names them on the screen.
struct EngineGroups {
    std::string_view tag;
    std::span<const std::string_view> panels;
};
EngineGroups engine_groups(double engine) noexcept;

}  // namespace korvane::live
