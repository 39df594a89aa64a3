#pragma once
// Whether small texts in a screenshot keep every letter: each letter's columns, taken from the
// baked font the window draws with, must hold ink that stands out from the background. Thin
// strokes ("l", "i") at a few pixels per letter are what fades first.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_window_check {

struct Letter {
    char c;
    int x0, x1;  // pixel columns, the last one excluded
};

// The letters of `text` (ASCII) set with its left edge at `x` points in `font` at `size` points,
// at `zoom` pixels per point: where the toolkit puts each glyph, on whole pixels.
inline std::vector<Letter> letters(const ImFont& font, float size, std::string_view text, float x, float zoom) {
    std::vector<Letter> out;
    const float scale = size / font.FontSize;  // baked pixels to points
    float pen = std::floor(x);
    for (char c : text) {
        const ImFontGlyph* g = font.FindGlyphNoFallback(static_cast<ImWchar>(c));
        if (g == nullptr) continue;
        if (g->Visible) {
            const int left = static_cast<int>(std::lround((pen + g->X0 * scale) * zoom));
            out.push_back({c, left, left + static_cast<int>(std::lround((g->X1 - g->X0) * scale * zoom))});
        }
        pen += g->AdvanceX * scale;
    }
    return out;
}

// The letters of `word` whose columns, over the rows from `y0` to `y1` (excluded), hold no pixel
// that stands out by `margin`: `apart(x, y)` is how far a pixel stands out (see `ink_share`).
inline std::string faded(const std::vector<Letter>& word, int y0, int y1, int margin,
                         const std::function<int(int, int)>& apart) {
    std::string out;
    for (const Letter& l : word) {
        int most = 0;
        for (int x = l.x0; x < l.x1; ++x)
            for (int y = y0; y < y1; ++y) most = std::max(most, apart(x, y));
        if (most < margin) out += l.c;
    }
    return out;
}

// The status line's first row: its labels, 12-point words in the dim colour on the canvas at
// y = 50 points, each entry as wide as the status line's layout gives it.
struct StatusLabel {
    std::string_view text;
    float x;  // points
};
inline constexpr StatusLabel STATUS_LABELS[] = {
    {"load", 12.0f}, {"voices", 12.0f + 196}, {"dropouts", 12.0f + 196 + 96}, {"late notes", 12.0f + 196 + 96 + 116},
    {"volume", 12.0f + 196 + 96 + 116 + 126}};
inline constexpr float STATUS_Y = 50.0f;
inline constexpr float STATUS_SIZE = 12.0f;
// How far a pixel (r, g, b) lies from the canvas (16, 18, 22) toward the labels' dim colour
// (126, 134, 148), in per cent, on the channel where it lies farthest.
inline int ink_share(int r, int g, int b) {
    return std::max({std::abs(r - 16) * 100 / 110, std::abs(g - 18) * 100 / 116, std::abs(b - 22) * 100 / 126});
}
// Half the way: a stroke that never gets there reads as a gap.
inline constexpr int INK_MARGIN = 50;

}  // namespace korvane_window_check
