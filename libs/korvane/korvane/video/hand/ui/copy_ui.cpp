/*
 * Draws the box's preview at its own pixel size and, while picking, turns the pointer's place into
 * a note colour. The texture is made on the first draw and kept in the thumbnail. Two scales are
 * in play: the shown part and the picked cell are measured on the cover, the picture at its size
 * behind the video, while drawing and the pointer use preview units, so each step converts between
 * them.
 */
#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "korvane/live/gui/kit/toolkit.hpp"
#include "korvane/live/gui/widgets.hpp"
#include "korvane/video/hand/ui/box_ui.hpp"
#include "korvane_base/fatal.hpp"
#include "platform/picture/image.hpp"

// The picture's preview in the video box: the part the video shows marked on it, and the note
// colour taken from it under the pointer.
namespace korvane::video::hand {
namespace {

// The preview as a texture: R, G, B widened to opaque R, G, B, A. Without a painter there is
// nothing to upload to, and the preview is drawn as a plain area.
void upload(Thumb& thumb) {
    if (thumb.texture || live::gui::icon() == nullptr) return;
    const auto& small = thumb.preview;
    // The loop below reads three bytes for each pixel, so a shorter buffer would be read past its
    // end. A 2 × 1 preview has 6 bytes and becomes 8.
    if (small.pixels.size() != std::size_t{small.width} * small.height * 3)
        korvane_base::fatal("copy_ui: the preview's pixels do not match its size");
    platform::picture::Rgba rgba{small.width, small.height, {}};
    rgba.pixels.resize(std::size_t{small.width} * small.height * 4);
    for (std::size_t i = 0, n = std::size_t{small.width} * small.height; i < n; ++i) {
        std::copy_n(&small.pixels[i * 3], 3, &rgba.pixels[i * 4]);
        rgba.pixels[i * 4 + 3] = 255;
    }
    thumb.texture = live::gui::kit::Toolkit::current().texture(rgba);
}

}  // namespace

void copy_ui(VideoBox& box, bool picking) {
    if (!box.preview) return;
    Thumb& thumb = *box.preview;
    upload(thumb);
    const ImVec2 size(static_cast<float>(thumb.preview.width), static_cast<float>(thumb.preview.height));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 to(at.x + size.x, at.y + size.y);
    // Both items take the same space, so the layout doesn't shift when picking is switched on;
    // only the button can be clicked and dragged.
    if (picking)
        ImGui::InvisibleButton("video-picture", size);
    else
        ImGui::Dummy(size);
    const bool clicked = picking && ImGui::IsItemClicked(0);
    // Stays true while the mouse button is held, even once the pointer has left the preview;
    // `cell` therefore clamps.
    const bool dragging = picking && ImGui::IsItemActive();
    if (picking && ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

    ImDrawList* p = ImGui::GetWindowDrawList();
    if (thumb.texture)
        p->AddImage(thumb.texture.get(), at, to);
    else
        p->AddRectFilled(at, to, live::gui::paint(live::gui::PANEL_EDGE));

    const auto& c = box.choices;
    if (thumb.fit() != Fit::Exact) {
        const auto [x, y] = shown_from(thumb, c.landscape ? c.position_wide : c.position_tall);
        const float sx = size.x / static_cast<float>(thumb.cover_width);
        const float sy = size.y / static_cast<float>(thumb.cover_height);
        // With a cover 1000 wide and a preview 500 wide, `sx` is 0.5, so a part 400 wide starting
        // at 300 runs from 150 to 350. The clamps keep rounding from pushing the frame outside the
        // preview.
        const float x0 = std::clamp(at.x + x * sx, at.x, to.x), x1 = std::clamp(at.x + (x + thumb.area_width) * sx, at.x, to.x);
        const float y0 = std::clamp(at.y + y * sy, at.y, to.y), y1 = std::clamp(at.y + (y + thumb.area_height) * sy, at.y, to.y);
        const ImU32 shade = IM_COL32(0, 0, 0, 128);
        const auto dark = [&](float ax, float ay, float bx, float by) {
            if (bx > ax && by > ay) p->AddRectFilled(ImVec2(ax, ay), ImVec2(bx, by), shade);
        };
        // The side strips take the full height and the other two only the width between them.
        // Overlapping strips would darken twice, as the shade is half transparent.
        dark(at.x, at.y, x0, to.y);
        dark(x1, at.y, to.x, to.y);
        dark(x0, at.y, x1, y0);
        dark(x0, y1, x1, to.y);
        // The half-unit inset puts the one-unit line inside the shown part.
        p->AddRect(ImVec2(x0 + 0.5f, y0 + 0.5f), ImVec2(x1 - 0.5f, y1 - 0.5f), IM_COL32(255, 255, 255, 255), 0.0f, 0,
                   1.0f);
    }

    if ((clicked || dragging) && ImGui::IsMousePosValid()) {
        const ImVec2 pointer = ImGui::GetIO().MousePos;
        const double rx = (pointer.x - at.x) / std::max(size.x, 0.001f);
        const double ry = (pointer.y - at.y) / std::max(size.y, 0.001f);
        const auto cell = [](double relative, std::uint32_t side) {
            // On a side of 1920, 0.5 gives cell 960, and 1.2, from a drag beyond the edge, gives
            // 2304, held at 1919.
            const double v = std::floor(relative * side);
            return static_cast<std::uint32_t>(std::clamp(v, 0.0, double(side) - 1.0));
        };
        const draw::Colour colour = picked(thumb, cell(rx, thumb.cover_width), cell(ry, thumb.cover_height));
        const NoteColour note{Way::Eyedropper, {colour.r, colour.g, colour.b}};
        // A drag comes here every frame; an unchanged colour is not stored again.
        if (box.choices.note != note) {
            box.choices.note = note;
            box.choices.keep_for_picture();
        }
    }
}

}  // namespace korvane::video::hand
