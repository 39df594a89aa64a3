/*
 * Lays out panels, tracks, equaliser bars and the velocity graph with fixed margins, and turns
 * pointer positions back into values with the same measures. A caller first builds the grid, bars,
 * track or graph from its rectangle and then passes that to the function that reads a position, so
 * drawing and dragging agree when both start from the same rectangle. Pointer readings are clamped
 * to their range. The curve functions read or edit a touch::Touch in place, and card_words looks
 * up text among the built-in presets and the product's default sound.
 */
#include "korvane/live/gui/sound_geometry.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "korvane/live/preset_ids.hpp"
#include "korvane/presets/built_ins.hpp"
#include "korvane/product/product.hpp"
#include "korvane_core/selections/selector.hpp"

namespace korvane::live::gui {

std::array<ChoiceList, 2> choice_lists() {
    const auto& amp = korvane_core::selections::amplifier();
    const auto& space = korvane_core::selections::space();
    return {{{1, amp.name, amp.groups, 'g', AMPLIFIER_COLOUR}, {0, space.name, space.groups, 'a', SPACE_COLOUR}}};
}

PanelGrid panel_grid(float width, std::size_t cells, std::size_t columns) {
    columns = std::max<std::size_t>(columns, 1);
    PanelGrid g;
    // Rounds up, so a part-filled column still counts: 7 cells in 3 columns need 3 rows. At least
    // 1 row, because panel_cell divides by it.
    g.rows = std::max<std::size_t>((cells + columns - 1) / columns, 1);
    const float c = static_cast<float>(columns);
    // Takes off 6 points at each edge and 16 between columns: a width of 332 with 3 columns leaves
    // 96 each.
    g.column_width = (width - 12 - 16 * (c - 1)) / c;
    return g;
}

std::optional<Rect> panel_cell(Rect panel, const PanelGrid& grid, std::size_t i) {
    // Cells run down a column first: with 3 rows, cell 4 is column 1, row 1. The top 24 points of
    // the panel stay free and each row is 18 high.
    const float column = static_cast<float>(i / grid.rows);
    const float row = static_cast<float>(i % grid.rows);
    const float x = panel.x0 + 6 + column * (grid.column_width + 16);
    const float y = panel.y0 + 24 + row * 18;
    if (y + 18 > panel.y1) return std::nullopt;
    return Rect{x, y, x + grid.column_width, y + 18};
}

// A cell no wider than 212 points, or 254 with a curve, leaves no track (b not above a);
// value_on_track then answers with the minimum.
Track slider_track(Rect cell, bool curve) { return {cell.x0 + 126, cell.x1 - (curve ? 128.0f : 86.0f)}; }

double value_on_track(const Track& t, float x, double minimum, double maximum) {
    const double f = t.b > t.a ? std::clamp(static_cast<double>(x - t.a) / (t.b - t.a), 0.0, 1.0) : 0.0;
    return minimum + f * (maximum - minimum);
}

EqBars eq_bars(Rect panel, std::size_t bands) {
    EqBars e;
    e.area = {panel.x0 + 34, panel.y0 + 28, panel.x1 - 14, panel.y1 - 50};
    e.pitch = e.area.width() / static_cast<float>(std::max<std::size_t>(bands, 1));
    e.mid = (e.area.y0 + e.area.y1) / 2;
    e.half = e.area.height() / 2;
    return e;
}

std::size_t eq_band_at(const EqBars& bars, float x, std::size_t bands) {
    // Without bands, bands - 1 below would wrap round to a huge number.
    if (bands == 0) return 0;
    const double at = std::floor((x - bars.area.x0) / bars.pitch);
    // Clamped while still a double, since converting a negative double to an unsigned type is
    // undefined.
    return static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(bands - 1)));
}

double eq_level_at(const EqBars& bars, float y) {
    if (!(bars.half > 0)) return 0.0;
    // Canvas y grows downwards, so a pointer above the middle gives a positive level: with half =
    // 60, a point 30 above mid is +6 dB.
    return 12.0 * std::clamp(static_cast<double>(bars.mid - y) / bars.half, -1.0, 1.0);
}

// Gives an empty string for a knob that is not one of the eight bands.
std::string eq_frequency(std::string_view knob) {
    static constexpr std::pair<std::string_view, int> BANDS[] = {{"eq_63", 63},     {"eq_125", 125}, {"eq_250", 250},
                                                                 {"eq_500", 500},   {"eq_1k", 1000}, {"eq_2k", 2000},
                                                                 {"eq_4k", 4000},   {"eq_8k", 8000}};
    for (const auto& [name, hz] : BANDS) {
        if (name != knob) continue;
        return hz >= 1000 ? fmt::format("{} kHz", hz / 1000) : fmt::format("{} Hz", hz);
    }
    return {};
}

float group_width(float width, std::size_t groups) {
    const float n = static_cast<float>(std::max<std::size_t>(groups, 1));
    // 8 points at each edge and between groups: 4 groups in 1000 points are 240 wide each.
    // all_groups must step by this width plus 8 for the last one to end 8 short of the right edge.
    return (width - 16 - 8 * (n - 1)) / n;
}

CurveGraph curve_graph(Rect panel) {
    // The smaller of 45% of the width and the height less 34 keeps the square inside the panel:
    // 400 by 190 gives a side of 156.
    return {panel.x0 + 10, panel.y0 + 26, std::min(0.45f * panel.width(), panel.height() - 34)};
}

std::uint8_t curve_out(const touch::Touch& curve, int input) {
    return curve.velocity_map()[static_cast<std::size_t>(std::clamp(input, 1, 127))];
}

int handle_input(std::size_t handle) {
    // Spreads nine handles evenly over 1 to 127, 15.75 apart before rounding: handle 1 is 17,
    // handle 4 is 64, handle 8 is 127.
    return static_cast<int>(std::round(1.0 + 126.0 * static_cast<double>(handle) / 8.0));
}

int velocity_at(const CurveGraph& graph, float y) {
    if (!(graph.side > 0)) return 1;
    // The inverse of CurveGraph::y_of: the bottom edge is 1, the top edge 127, and halfway up is
    // 64.
    const double v = std::round(static_cast<double>(graph.top + graph.side - y) / graph.side * 126.0 + 1.0);
    return static_cast<int>(std::clamp(v, 1.0, 127.0));
}

void drag_handle(touch::Touch& curve, std::size_t handle, int v) {
    const auto byte = static_cast<std::uint8_t>(std::clamp(v, 1, 127));
    if (handle == 0) {
        // Softest and loudest stop at each other, so a drag of either end can't make them cross.
        curve.softest = std::min(curve.loudest, byte);
    } else if (handle == 8) {
        curve.loudest = std::max(curve.softest, byte);
        curve.points[7] = 1.0;
    } else if (handle < 8) {
        if (curve.shape != touch::Shape::Custom) {
            // Called while curve.shape is still the shape in use; setting Custom first would lose
            // what the drawn points are to start from.
            curve.as_drawn(curve);
            curve.shape = touch::Shape::Custom;
        }
        const double lo = std::min(curve.softest, curve.loudest);
        const double hi = std::max(curve.softest, curve.loudest);
        // Points are kept as fractions of the span from softest to loudest: with 1 and 127, v = 64
        // stores 0.5. An empty span stores 1.0 instead of dividing by zero.
        curve.points[handle - 1] = lo < hi ? std::clamp((v - lo) / (hi - lo), 0.0, 1.0) : 1.0;
    }
}

bool is_default(const touch::Touch& curve) {
    touch::Touch plain;
    // Copied over so that this switch can't make the comparison fail.
    plain.all_notes = curve.all_notes;
    return curve == plain;
}

std::optional<LastNote> last_note(std::uint32_t word) {
    // A word below 65536 means no note yet. Above that, bits 8 to 15 are the input and bits 0 to 7
    // the output: 0x1405A reads as 64 in, 90 out.
    if (word < 65536) return std::nullopt;
    return LastNote{static_cast<int>((word >> 8) & 0xFF), static_cast<int>(word & 0xFF)};
}

Cover picture_cover(float area_w, float area_h, float picture_w, float picture_h) {
    Cover c;
    if (!(picture_w > 0 && picture_h > 0 && area_w > 0 && area_h > 0)) return c;
    // The larger ratio fills the area and the overhang is cropped. A 400 by 200 picture in an 800
    // by 200 area scales by 2 to 800 by 400, so half its height shows, from v 0.1 to 0.6. An empty
    // area or picture keeps the full 0 to 1 range.
    const float scale = std::max(area_w / picture_w, area_h / picture_h);
    const float fu = std::min(area_w / (picture_w * scale), 1.0f);
    const float fv = std::min(area_h / (picture_h * scale), 1.0f);
    c.u0 = (1 - fu) * 0.5f;
    c.v0 = (1 - fv) * 0.2f;
    c.u1 = c.u0 + fu;
    c.v1 = c.v0 + fv;
    return c;
}

CardWords card_words(std::string_view preset_name,
                     const std::optional<std::pair<std::string, std::string>>& opened) {
    CardWords w;
    // The opened id counts only while the preset still carries the name it was opened under. A
    // "set:" id that matches no built-in preset falls through to the default-sound check below.
    if (opened && opened->second == preset_name) {
        const std::string_view id = opened->first;
        if (id.starts_with("set:")) {
            if (const auto i = set_index(id.substr(4))) {
                const auto& built = built_ins();
                if (*i < built.size()) {
                    w.kicker = built[*i].family;
                    w.description = built[*i].description;
                    return w;
                }
            }
        } else if (id.starts_with("file:")) {
            w.kicker = "Your presets";
            return w;
        }
    }
    const auto& product = product::current();
    if (preset_name == product.default_sound_name) {
        w.kicker = "Session";
        w.description = product.default_sound_description;
    }
    return w;
}

}  // namespace korvane::live::gui
