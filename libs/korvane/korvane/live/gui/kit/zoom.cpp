/*
 * Fits the canvas to a window and turns a frame's wheel movement into whole steps; both results
 * are clamped, so NaN or huge input still gives a usable number.
 */
#include "korvane/live/gui/kit/zoom.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane::live::gui::kit {

float fitted_zoom(float width, float height, bool host) {
    const float across = width / CANVAS_WIDTH;
    const float down = height / (host ? HOST_CANVAS_HEIGHT : CANVAS_HEIGHT);
    // A NaN height leaves the width to decide; a NaN width passes through std::min and is caught
    // just below.
    float z = std::isnan(down) ? across : std::min(across, down);
    // A window reporting nonsense still gets a usable scale rather than a NaN one.
    if (std::isnan(z)) z = 1.0f;
    return std::clamp(z, LEAST_ZOOM, MOST_ZOOM);
}

std::optional<float> zoom_change(float width, float height, bool host, float current) {
    const float z = fitted_zoom(width, height, host);
    if (std::abs(current - z) > 0.002f && current != z) return z;
    return std::nullopt;
}

std::int32_t wheel_steps(std::span<const Event> events) {
    double sum = 0.0;
    for (const Event& event : events) {
        if (const auto* wheel = std::get_if<WheelEvent>(&event)) {
            const double per = wheel->unit == WheelUnit::Points ? 0.02 : 1.0;
            sum += (static_cast<double>(wheel->dx) + static_cast<double>(wheel->dy)) * per;
        }
    }
    if (std::isnan(sum) || sum == 0.0) return 0;
    // Ten points make 0.2 and still give 1 step; a sum of 2.5 gives 3.
    double steps = std::abs(sum) >= 0.5 ? std::round(sum) : (sum > 0 ? 1.0 : -1.0);
    constexpr double most = std::numeric_limits<std::int32_t>::max();
    constexpr double least = std::numeric_limits<std::int32_t>::min();
    // The clamp comes first because converting a double beyond the int range is undefined.
    return static_cast<std::int32_t>(std::clamp(steps, least, most));
}

}  // namespace korvane::live::gui::kit
