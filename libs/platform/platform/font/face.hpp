#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform::font {

// An outline's bounds in font units, x to the right and y up.
struct Box {
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

// Pixel coverage of one glyph: `width` × `height` values from 0 to 255 (exact area coverage),
// rows from the top.
struct Coverage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> values;
};

// One TrueType face read through FreeType, hinting off. Parsed once and read-only after, but
// FreeType faces are not safe to use from two threads at once: one thread at a time.
class Face {
public:
    // The first face of a font file's bytes, or nothing when they are not a font. The bytes
    // must outlive the face (built-in data, or a buffer the caller keeps beside it).
    static std::optional<Face> from_bytes(std::span<const std::uint8_t> bytes);

    Face(Face&&) noexcept;
    Face& operator=(Face&&) noexcept;
    ~Face();

    // The em square in font units; 1000 when the face does not say.
    std::uint32_t units_per_em() const noexcept;
    // The glyph of a Unicode character, 0 when the face lacks it.
    std::uint32_t glyph_index(char32_t c) const noexcept;
    // The horizontal advance in font units.
    double advance(std::uint32_t glyph) const noexcept;
    // The outline's exact bounds in font units, or nothing for a glyph without outline.
    std::optional<Box> outline_box(std::uint32_t glyph) const noexcept;
    // The outline scaled by `s` (pixels per font unit), flipped so that y grows downwards and
    // rasterised into the box whose left column is floor(x_min × s) and top row floor(-y_max × s),
    // ceil(x_max × s) − floor(x_min × s) wide and ceil(−y_min × s) − floor(−y_max × s) high.
    // Empty for a glyph without outline. Allocates the coverage.
    Coverage coverage(std::uint32_t glyph, double s) const;

private:
    struct State;
    explicit Face(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

}  // namespace platform::font
