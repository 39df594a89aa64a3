#include "korvane/live/gui/kit/glyph_snap.hpp"

#include <imgui.h>

#include <cmath>

namespace korvane::live::gui::kit {
namespace {

struct UvBox {
    ImVec2 min{1.0f, 1.0f}, max{0.0f, 0.0f};  // empty
    bool holds(ImVec2 uv) const { return uv.x >= min.x && uv.x <= max.x && uv.y >= min.y && uv.y <= max.y; }
};

// The atlas's baked lines, which the toolkit's smoothed lines sample: part of the shapes.
UvBox lines_of(const ImFontAtlas& atlas) {
    if ((atlas.Flags & ImFontAtlasFlags_NoBakedLines) != 0 || atlas.PackIdLines < 0 ||
        atlas.PackIdLines >= atlas.CustomRects.Size)
        return {};
    const ImFontAtlasCustomRect& r = atlas.CustomRects[atlas.PackIdLines];
    return {{r.X * atlas.TexUvScale.x, r.Y * atlas.TexUvScale.y},
            {(r.X + r.Width) * atlas.TexUvScale.x, (r.Y + r.Height) * atlas.TexUvScale.y}};
}

// A glyph is four corners written clockwise from the top left: top edge, right edge, left edge.
bool glyph_at(const ImDrawVert* v) {
    return v[0].pos.y == v[1].pos.y && v[1].pos.x == v[2].pos.x && v[0].pos.x == v[3].pos.x &&
           v[2].pos.y == v[3].pos.y && v[0].uv.y == v[1].uv.y && v[0].uv.x == v[3].uv.x;
}

}  // namespace

void snap_glyphs(ImDrawData& data, const ImFontAtlas& atlas) {
    const ImVec2 scale = data.FramebufferScale;
    if (!(scale.x > 0.0f) || !(scale.y > 0.0f)) return;
    const ImVec2 origin = data.DisplayPos;
    const ImVec2 white = atlas.TexUvWhitePixel;
    const UvBox lines = lines_of(atlas);
    // The shift that puts `at` (points) on the nearest pixel edge.
    const auto shift = [](float at, float from, float per) {
        const float pixels = (at - from) * per;
        return (std::round(pixels) - pixels) / per;
    };
    for (int l = 0; l < data.CmdListsCount; ++l) {
        ImDrawList& list = *data.CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback != nullptr || cmd.TextureId != atlas.TexID || cmd.ElemCount == 0) continue;
            // The command's vertices: the span its indices reach, written in order.
            unsigned first = ~0u, last = 0;
            for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
                const unsigned v = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(i)];
                first = v < first ? v : first;
                last = v > last ? v : last;
            }
            ImDrawVert* vtx = list.VtxBuffer.Data;
            for (unsigned i = first; i <= last;) {
                const ImVec2 uv = vtx[i].uv;
                if ((uv.x == white.x && uv.y == white.y) || lines.holds(uv) || i + 3 > last || !glyph_at(vtx + i)) {
                    ++i;
                    continue;
                }
                const float dx = shift(vtx[i].pos.x, origin.x, scale.x);
                const float dy = shift(vtx[i].pos.y, origin.y, scale.y);
                for (unsigned k = i; k < i + 4; ++k) {
                    vtx[k].pos.x += dx;
                    vtx[k].pos.y += dy;
                }
                i += 4;
            }
        }
    }
}

}  // namespace korvane::live::gui::kit
