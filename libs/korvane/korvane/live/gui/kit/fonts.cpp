#include "korvane/live/gui/kit/fonts.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "korvane/embedded/gui_fonts.hpp"
#include "korvane_base/read_file.hpp"

namespace korvane::live::gui::kit {
namespace {

constexpr std::array<std::uint16_t, 39> RANGES{
    0x0020, 0x00FF,  // Latin-1, with · £ § ½ ®
    0x0100, 0x017F,  // Latin Extended-A
    0x2013, 0x2013,  // –
    0x201C, 0x201D,  // “ ”
    0x2022, 0x2022,  // • of the chosen list row
    0x2026, 0x2026,  // …
    0x2039, 0x203A,  // ‹ ›
    0x2190, 0x2193,  // ← ↑ → ↓ of the key help
    0x2212, 0x2212,  // −
    0x25A0, 0x25A0,  // ■
    0x25B6, 0x25B6,  // ▶
    0x25CF, 0x25CF,  // ●
    0x266F, 0x266F,  // ♯
    0x0000, 0x0000, 0x0000,
};

// Light text on the window's dark fills is blended linearly, which shows thin strokes thinner
// than they are: at a few pixels per letter a stem narrower than a pixel, or one split between two
// pixels, keeps a third of its strength and "l" or "i" fade out. Small glyphs get their coverage
// raised along a curve (full ink and no ink stay as they are), most at the smallest sizes and none
// from 16 pixels up, where stems are wider than a pixel. Shapes and advances are untouched.
float coverage_gamma(float pixels) { return 1.0f + 0.6f * std::clamp((16.0f - pixels) / 7.0f, 0.0f, 1.0f); }

void strengthen_small_glyphs(ImFontAtlas& atlas) {
    if (atlas.TexPixelsAlpha8 == nullptr) return;
    for (ImFont* font : atlas.Fonts) {
        const float gamma = coverage_gamma(font->FontSize);
        if (gamma <= 1.0f) continue;
        std::array<std::uint8_t, 256> curve{};
        for (std::size_t a = 0; a < curve.size(); ++a)
            curve[a] = static_cast<std::uint8_t>(std::lround(255.0 * std::pow(a / 255.0, 1.0 / gamma)));
        for (const ImFontGlyph& glyph : font->Glyphs) {
            if (!glyph.Visible) continue;
            const int x0 = static_cast<int>(std::lround(glyph.U0 * atlas.TexWidth));
            const int x1 = static_cast<int>(std::lround(glyph.U1 * atlas.TexWidth));
            const int y0 = static_cast<int>(std::lround(glyph.V0 * atlas.TexHeight));
            const int y1 = static_cast<int>(std::lround(glyph.V1 * atlas.TexHeight));
            for (int y = std::max(y0, 0); y < std::min(y1, atlas.TexHeight); ++y) {
                std::uint8_t* row = atlas.TexPixelsAlpha8 + static_cast<std::ptrdiff_t>(y) * atlas.TexWidth;
                for (int x = std::max(x0, 0); x < std::min(x1, atlas.TexWidth); ++x) row[x] = curve[row[x]];
            }
        }
    }
}

std::vector<std::uint8_t> read_face(const std::filesystem::path& path) {
    auto bytes = korvane_base::read_file(path);
    if (!bytes || bytes->empty()) return {};
    return {bytes->begin(), bytes->end()};
}

std::string_view mono_bytes() {
    // The embedded list holds the one face; a build without it could not have linked.
    return korvane::embedded::gui_fonts::files()[0].bytes;
}

}  // namespace

std::span<const std::uint16_t> glyph_ranges() { return {RANGES.data(), RANGES.size() - 1}; }

Fonts::Fonts(const std::filesystem::path& folder)
    : words_(read_face(folder / "DejaVuSans.ttf")),
      strong_(read_face(folder / "DejaVuSans-Bold.ttf")),
      atlas_(new ImFontAtlas) {}

void Fonts::AtlasDelete::operator()(ImFontAtlas* atlas) const noexcept { delete atlas; }

void Fonts::build(float zoom, std::chrono::steady_clock::time_point now) {
    ImFontAtlas& atlas = *atlas_;
    atlas.Clear();
    // The window is drawn at whole-pixel positions at its own zoom: the atlas needs neither
    // oversampling nor much padding, which keeps it small at high zoom.
    atlas.TexGlyphPadding = 1;
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    const ImWchar* ranges = reinterpret_cast<const ImWchar*>(RANGES.data());
    const std::string_view mono = mono_bytes();

    auto add = [&](const void* data, std::size_t size, float pixels, bool merge) {
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        config.OversampleH = 1;
        config.OversampleV = 1;
        config.PixelSnapH = true;
        config.MergeMode = merge;
        return atlas.AddFontFromMemoryTTF(const_cast<void*>(data), static_cast<int>(size), pixels, &config,
                                          ranges);
    };
    auto add_default = [&](float pixels, bool merge) {
        ImFontConfig config;
        config.SizePixels = pixels;
        config.OversampleH = 1;
        config.OversampleV = 1;
        config.PixelSnapH = true;
        config.MergeMode = merge;
        config.GlyphRanges = ranges;
        return atlas.AddFontDefault(&config);
    };
    auto add_words = [&](float pixels, bool merge) {
        return add(words_.data(), words_.size(), pixels, merge);
    };

    for (std::size_t i = 0; i < FONT_SIZES.size(); ++i) {
        const float pixels = FONT_SIZES[i] * zoom;
        // Earlier faces win: a merged face only fills in the characters the ones before lack.
        ImFont* proportional = has_words() ? add_words(pixels, false) : add_default(pixels, false);
        if (has_words()) add_default(pixels, true);
        add(mono.data(), mono.size(), pixels, true);

        ImFont* strong = nullptr;
        if (has_strong()) {
            strong = add(strong_.data(), strong_.size(), pixels, false);
            if (has_words()) add_words(pixels, true);
            add_default(pixels, true);
            add(mono.data(), mono.size(), pixels, true);
        }

        ImFont* monospace = add(mono.data(), mono.size(), pixels, false);
        add_default(pixels, true);

        baked_[static_cast<std::size_t>(Family::Proportional)][i] = proportional;
        baked_[static_cast<std::size_t>(Family::Strong)][i] = strong ? strong : proportional;
        baked_[static_cast<std::size_t>(Family::Monospace)][i] = monospace;
    }
    atlas.Build();
    strengthen_small_glyphs(atlas);
    // Scaled back to points: the toolkit lays out in points and draws at `zoom` pixels each.
    for (auto& family : baked_)
        for (ImFont* font : family) font->Scale = 1.0f / zoom;
    zoom_ = zoom;
    built_at_ = now;
}

bool Fonts::due(float zoom, std::chrono::steady_clock::time_point now) const {
    if (!built_at_) return true;
    return zoom != zoom_ && now - *built_at_ >= std::chrono::milliseconds(250);
}

ImFont* Fonts::get(Font font) const {
    const auto& family = baked_[static_cast<std::size_t>(font.family)];
    std::size_t best = 0;
    for (std::size_t i = 1; i < FONT_SIZES.size(); ++i)
        if (std::abs(FONT_SIZES[i] - font.size) < std::abs(FONT_SIZES[best] - font.size)) best = i;
    return family[best];
}

}  // namespace korvane::live::gui::kit
