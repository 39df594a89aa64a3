#pragma once

struct ImDrawData;
struct ImFontAtlas;

// Text drawn on whole pixels. The toolkit lays text out in points and rounds a line's start down
// to a whole point, which at a zoom other than a whole number lands between pixels: sampled there,
// a glyph's one-pixel stems ("l", "i") spread over two pixels at half strength and small dim
// labels lose them. The glyphs are baked at the zoom's own pixel size, so moving each one to the
// nearest pixel shows them exactly as rasterised. Window thread, between the toolkit's render and
// the painter; allocates nothing.
namespace korvane::live::gui::kit {

// Moves every glyph of `data` drawn from `atlas` (its quads' top-left corners) to the nearest
// whole pixel of the frame; shapes, lines and pictures stay where they are.
void snap_glyphs(ImDrawData& data, const ImFontAtlas& atlas);

}  // namespace korvane::live::gui::kit
