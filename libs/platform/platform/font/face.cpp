/*
 * Reads one scalable face through FreeType and answers questions about its glyphs in font units,
 * or draws a glyph as 8-bit coverage. The calls that load a glyph put it in the face's single
 * glyph slot, so each replaces what the one before left there. Drawing relies on this: coverage
 * takes the bounds from outline_box, then scales and rasterises the outline still in the slot.
 */
#include "platform/font/face.hpp"

#include <cmath>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include FT_BITMAP_H

namespace platform::font {

// Owns both FreeType handles. The face goes first, because FT_Done_FreeType also destroys the
// faces of its library and the face's pointer would then dangle.
struct Face::State {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~State() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
    // Loads a glyph's outline in font units; false for a glyph that has none.
    bool load(std::uint32_t glyph) const noexcept {
        return FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
               face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
    }
};

Face::Face(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
// A moved-from face holds a null state, which the other methods dereference, so it may only be
// assigned to or destroyed.
Face::Face(Face&&) noexcept = default;
Face& Face::operator=(Face&&) noexcept = default;
Face::~Face() = default;

std::optional<Face> Face::from_bytes(std::span<const std::uint8_t> bytes) {
    // One library per face: faces of different fonts may then live on different threads.
    auto state = std::make_unique<State>();
    if (FT_Init_FreeType(&state->library) != 0) return std::nullopt;
    // FreeType reads from these bytes without copying them. On this and the other early returns
    // the State's destructor releases whatever was already made.
    if (FT_New_Memory_Face(state->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &state->face) != 0)
        return std::nullopt;
    // A font with bitmaps alone is turned away, since bounds and coverage are computed from
    // outlines.
    if (!FT_IS_SCALABLE(state->face)) return std::nullopt;
    return Face(std::move(state));
}

std::uint32_t Face::units_per_em() const noexcept {
    const auto u = state_->face->units_per_EM;
    return u == 0 ? 1000 : u;
}

std::uint32_t Face::glyph_index(char32_t c) const noexcept { return FT_Get_Char_Index(state_->face, c); }

double Face::advance(std::uint32_t glyph) const noexcept {
    // Loads without State::load, so that a glyph with no outline, such as a space, still has its
    // advance. A glyph that cannot be loaded counts as 0.
    if (FT_Load_Glyph(state_->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return 0.0;
    return static_cast<double>(state_->face->glyph->metrics.horiAdvance);
}

std::optional<Box> Face::outline_box(std::uint32_t glyph) const noexcept {
    if (!state_->load(glyph) || state_->face->glyph->outline.n_points == 0) return std::nullopt;
    FT_BBox b{};
    // The curve's true extremes, not those of its control points, which can lie outside the shape.
    FT_Outline_Get_BBox(&state_->face->glyph->outline, &b);
    return Box{static_cast<double>(b.xMin), static_cast<double>(b.yMin), static_cast<double>(b.xMax),
               static_cast<double>(b.yMax)};
}

Coverage Face::coverage(std::uint32_t glyph, double s) const {
    const auto box = outline_box(glyph);  // leaves the glyph loaded
    if (!box) return {};
    // Edges are rounded outwards to whole pixels. With s = 1/16, x from 8 to 168 and y from -8 to
    // 200: left = 0, top = floor(-12.5) = -13, w = ceil(10.5) = 11, h = ceil(0.5) + 13 = 14.
    const double left = std::floor(box->x_min * s), top = std::floor(-box->y_max * s);
    const double w = std::ceil(box->x_max * s) - left, h = std::ceil(-box->y_min * s) - top;
    // Written as a negation so that NaN is refused as well; the limit also keeps the casts below
    // in range.
    if (!(w > 0 && h > 0 && w < 65536 && h < 65536)) return {};
    Coverage out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
    out.values.assign(std::size_t{out.width} * out.height, 0);

    // Font units to 26.6 pixels, with the box's bottom-left corner at the origin (FreeType's
    // bitmap has y up, its first row at the top).
    FT_Outline& outline = state_->face->glyph->outline;
    // The matrix is in 16.16 fixed point and the result in 1/64 pixel: s = 1/16 gives 4.0, stored
    // as 262144. The slot's own outline is changed, so it must be loaded again before any further
    // use.
    const FT_Fixed scale = static_cast<FT_Fixed>(std::lround(s * 64.0 * 65536.0));
    const FT_Matrix m{scale, 0, 0, scale};
    FT_Outline_Transform(&outline, &m);
    FT_Outline_Translate(&outline, static_cast<FT_Pos>(-left * 64.0), static_cast<FT_Pos>((top + h) * 64.0));

    FT_Bitmap bitmap;
    FT_Bitmap_Init(&bitmap);
    bitmap.rows = out.height;
    bitmap.width = out.width;
    bitmap.pitch = static_cast<int>(out.width);
    // FreeType draws straight into the zeroed vector, which keeps ownership; the bitmap needs no
    // release.
    bitmap.buffer = out.values.data();
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    bitmap.num_grays = 256;
    if (FT_Outline_Get_Bitmap(state_->library, &outline, &bitmap) != 0) return {};
    return out;
}

}  // namespace platform::font
