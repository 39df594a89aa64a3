/*
 * Sets single lines of text in two weights and paints them into an RGB picture. Measuring and
 * painting share one path: the text is decoded to characters, each gets a face and a glyph, and
 * its advance is rounded to whole pixels. Drawing moves the pen by those same advances, so a line
 * takes up the width that fitting measured for it. The constructor loads the faces, and the
 * methods after it only read them.
 */
#include "korvane/video/text/fonts.hpp"

#include <algorithm>
#include <climits>
#include <cmath>


#include "korvane/embedded/fonts.hpp"
#include "korvane/video/draw/rounding.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_base/utf8.hpp"

namespace korvane::video::text {
namespace {

constexpr char32_t ELLIPSIS = U'\u2026';

// The two uses are keeping blanks away from the fallback face and trimming them before an
// ellipsis. Zero-width characters such as U+200B do not count.
bool white(char32_t c) {
    return (c >= 9 && c <= 13) || c == ' ' || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Gives one element per code point, so fitting cuts between characters and never inside a UTF-8
// sequence.
std::u32string decode(std::string_view text) {
    return korvane_base::decode_utf8_lossy(text);
}

std::string encode(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) korvane_base::append_utf8(out, c);
    return out;
}

// The order of the embedded list matters: the constructor takes entry 0 as the regular weight and
// entry 1 as the heavy one.
platform::font::Face built_in(std::size_t index) {
    const auto files = korvane::embedded::fonts::files();
    const auto& file = files[index];
    auto face = platform::font::Face::from_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(file.bytes.data()), file.bytes.size()));
    if (!face) korvane_base::fatal("Manrope is built in");
    return std::move(*face);
}

}  // namespace

Fonts::Fonts(const std::string& fallback_folder) : regular_(built_in(0)), heavy_(built_in(1)) {
    // A file that can't be read and one that doesn't parse both give null, which the glyph look-up
    // takes as having no fallback. Each weight is loaded on its own, so one may have a fallback
    // while the other has none.
    auto load = [&](const char* name) -> std::unique_ptr<Loaded> {
        auto bytes = korvane_base::read_file(std::filesystem::path(fallback_folder) / name);
        if (!bytes) return nullptr;
        std::vector<std::uint8_t> data(bytes->begin(), bytes->end());
        auto face = platform::font::Face::from_bytes(data);  // the vector's buffer moves with it
        if (!face) return nullptr;
        return std::make_unique<Loaded>(Loaded{std::move(data), std::move(*face)});
    };
    regular_fallback_ = load("DejaVuSans.ttf");
    heavy_fallback_ = load("DejaVuSans-Bold.ttf");
}

// The returned pointer refers to a face held by this object and must not outlive it.
std::pair<const platform::font::Face*, std::uint32_t> Fonts::face(bool bold, char32_t c) const {
    const platform::font::Face& main = bold ? *heavy_ : *regular_;
    // Glyph 0 is a font's missing-character glyph, so a zero index means the face does not cover
    // the character.
    if (const auto g = main.glyph_index(c); g != 0) return {&main, g};
    const Loaded* fallback = (bold ? heavy_fallback_ : regular_fallback_).get();
    if (!white(c) && fallback)
        if (const auto g = fallback->face.glyph_index(c); g != 0) return {&fallback->face, g};
    return {&main, 0};
}

std::vector<Advance> Fonts::advances(std::string_view text, bool bold, float size) const {
    std::vector<Advance> out;
    for (const char32_t c : decode(text)) {
        const auto [f, g] = face(bold, c);
        // Scaled by the chosen face's own em, as a fallback may count in other units. 1200 units
        // of a 2000-unit em at 32 pixels give 19.2, stored as 19; three such characters measure
        // 57, not the 58 that rounding their sum would give.
        const double a = f->advance(g) * size / f->units_per_em();
        out.push_back({c, static_cast<float>(draw::round_away(a))});
    }
    return out;
}

Fitted Fonts::fit(std::string_view text, bool bold, float wanted, float least, float width) const {
    auto width_of = [&](std::string_view t, float size) {
        float sum = 0;
        for (const auto& a : advances(t, bold, size)) sum += a.advance;
        return sum;
    };
    // From 40 with a least size of 36 this tries 40, 38 and 36. The first size that fits wins and
    // the text is returned uncut.
    float size = wanted;
    while (size > least && width_of(text, size) > width) size -= 2;
    if (width_of(text, size) <= width) return {std::string(text), size};

    const std::u32string chars = decode(text);
    std::size_t keep = chars.size();
    // Drops one character at a time from the end and measures with the ellipsis included, so the
    // first candidate that fits is the longest. If none fits, keep ends at 0 and the ellipsis
    // stands alone, even where it is wider than the width.
    for (; keep > 0; --keep) {
        std::u32string candidate = chars.substr(0, keep);
        candidate.push_back(ELLIPSIS);
        if (width_of(encode(candidate), size) <= width) break;
    }
    while (keep > 0 && white(chars[keep - 1])) --keep;
    std::u32string cut = chars.substr(0, keep);
    cut.push_back(ELLIPSIS);
    return {encode(cut), size};
}

void Fonts::draw(draw::Picture& picture, std::string_view text, bool bold, float size, float x, float y, bool centred,
                 draw::Colour colour) const {
    const auto list = advances(text, bold, size);
    if (centred) {
        float sum = 0;
        for (const auto& a : list) sum += a.advance;
        x -= sum / 2;
    }
    // The start is rounded once and the advances are whole, so each glyph begins on a whole pixel.
    // A 57-pixel line centred on 100 starts at 71.5, which becomes 72.
    auto pen = static_cast<std::int64_t>(draw::round_away(x));
    const auto baseline = static_cast<std::int64_t>(draw::round_away(y));
    const double rgb[3] = {static_cast<double>(colour.r), static_cast<double>(colour.g), static_cast<double>(colour.b)};
    for (const auto& a : list) {
        const auto [f, g] = face(bold, a.character);
        const double s = static_cast<double>(size) / f->units_per_em();
        // A glyph without an outline, such as a space, paints nothing but still moves the pen
        // below.
        if (const auto box = f->outline_box(g)) {
            const auto cover = f->coverage(g, s);
            const auto left = pen + static_cast<std::int64_t>(std::floor(box->x_min * s));
            // Font heights grow upwards and picture rows downwards, hence the minus. A y_max of
            // 22.4 pixels puts the top row 23 above the baseline.
            const auto top = baseline + static_cast<std::int64_t>(std::floor(-box->y_max * s));
            for (std::uint32_t j = 0; j < cover.height; ++j)
                for (std::uint32_t i = 0; i < cover.width; ++i) {
                    const std::uint8_t c = cover.values[std::size_t{j} * cover.width + i];
                    // Signed positions let a glyph hang over the left or top edge; the test below
                    // must come before the casts to an unsigned index.
                    const std::int64_t px = left + i, py = top + j;
                    if (c == 0 || px < 0 || py < 0 || px >= std::int64_t{picture.width} || py >= std::int64_t{picture.height})
                        continue;
                    const double alpha = c / 255.0;
                    std::uint8_t* p = &picture.pixels[(static_cast<std::size_t>(py) * picture.width + static_cast<std::size_t>(px)) * 3];
                    // Moves each channel towards the text colour by the coverage: 51 of 255 is
                    // 0.2, so 200 under a black glyph becomes 160.
                    for (int k = 0; k < 3; ++k)
                        p[k] = static_cast<std::uint8_t>(draw::round_away(p[k] + (rgb[k] - p[k]) * alpha));
                }
        }
        pen += static_cast<std::int64_t>(a.advance);
    }
}

}  // namespace korvane::video::text
