#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "korvane/live/gui/kit/frame_io.hpp"

// How the 1600-point canvas is fitted to the window, and how wheel movement becomes slider
// steps. Pure functions of the frame's numbers; any thread.
namespace korvane::live::gui::kit {

inline constexpr float CANVAS_WIDTH = 1600.0f;
inline constexpr float CANVAS_HEIGHT = 992.0f;
inline constexpr float HOST_CANVAS_HEIGHT = 938.0f;
inline constexpr float LEAST_ZOOM = 0.4f;
inline constexpr float MOST_ZOOM = 4.0f;

// The pixels per point at which the canvas fits a content area of `width` × `height` pixels:
// min(w / 1600, h / H), clamped to [0.4, 4]; H is 938 in the host's output mode, else 992.
float fitted_zoom(float width, float height, bool host);

// The zoom to set, or none when `current` pixels per point is within 0.002 of the fitted one.
std::optional<float> zoom_change(float width, float height, bool host, float current);

// Whole slider steps from a frame's wheel events: points count 0.02 each, lines and pages 1;
// rounded half away from zero from half a step, and any movement at all makes one step.
std::int32_t wheel_steps(std::span<const Event> events);

}  // namespace korvane::live::gui::kit
