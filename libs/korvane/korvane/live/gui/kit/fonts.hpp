#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

struct ImFont;
struct ImFontAtlas;

// The window's three font families at every size its texts use, baked for the current zoom into
// an atlas of their own, which the toolkit's context draws with: each font is rasterised at
// size × zoom pixels and scaled back by 1/zoom, so texts keep their size in points and stay sharp
// at any zoom; glyphs baked under 16 pixels get their thin strokes strengthened, so that small
// light texts on the dark fills keep every letter. Families:
// - proportional: DejaVu Sans ("words"), then the toolkit's default, then the monospaced face;
// - strong: DejaVu Sans Bold ("strong"), then the proportional list;
// - monospace: DejaVu Sans Mono ("mono", built into the program), then the toolkit's default.
// A face that cannot be read is left out silently. Made, rebuilt and read on the window's thread;
// building allocates and takes a noticeable time at high zoom, so `due` holds rebuilds back while
// the zoom keeps changing.
namespace korvane::live::gui::kit {

enum class Family : std::uint8_t { Proportional, Monospace, Strong };

struct Font {
    float size = 13.0f;  // points
    Family family = Family::Proportional;
};

// The sizes the window's texts are set at, in points: every half point where the small texts
// are, sparser above, where a size between two is drawn from the nearer one scaled (a large
// glyph scaled by a few per cent keeps its look, and each baked size costs atlas space that
// grows with the square of the zoom).
inline constexpr std::array<float, 16> FONT_SIZES{10.0f, 10.5f, 11.0f, 11.5f, 12.0f, 12.5f, 13.0f, 13.5f,
                                                  14.0f, 15.0f, 16.0f, 18.0f, 20.0f, 24.0f, 28.0f, 34.0f};

// The characters baked: Latin-1, Latin Extended-A and the symbols the window draws. Zero-ended
// pairs of first and last, as the toolkit takes them.
std::span<const std::uint16_t> glyph_ranges();

class Fonts {
public:
    // Reads "DejaVuSans.ttf" and "DejaVuSans-Bold.ttf" from `folder` (Debian's place by default).
    explicit Fonts(const std::filesystem::path& folder = "/usr/share/fonts/truetype/dejavu");

    // Clears the atlas and bakes every family and size into it at `zoom` pixels per point.
    void build(float zoom, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    // The atlas the fonts are baked into; it keeps pointers into this object's font bytes and
    // lives as long as it.
    ImFontAtlas& atlas() const { return *atlas_; }

    // Whether the atlas holds the fonts baked at `zoom`.
    bool built_for(float zoom) const { return built_at_.has_value() && zoom_ == zoom; }

    // Whether the atlas should be rebuilt for `zoom` at `now`: never built, or built for another
    // zoom at least 250 ms ago.
    bool due(float zoom, std::chrono::steady_clock::time_point now) const;

    // The baked font for `font`: its own size when baked, else the nearest baked size of the family
    // (drawn scaled to the size asked). Null before the first build.
    ImFont* get(Font font) const;

    float zoom() const { return zoom_; }
    bool has_words() const { return !words_.empty(); }
    bool has_strong() const { return !strong_.empty(); }

private:
    struct AtlasDelete {
        void operator()(ImFontAtlas* atlas) const noexcept;
    };
    std::vector<std::uint8_t> words_, strong_;
    std::unique_ptr<ImFontAtlas, AtlasDelete> atlas_;
    std::array<std::array<ImFont*, FONT_SIZES.size()>, 3> baked_{};
    float zoom_ = 0.0f;
    std::optional<std::chrono::steady_clock::time_point> built_at_;
};

}  // namespace korvane::live::gui::kit
