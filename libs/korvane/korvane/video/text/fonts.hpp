#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvane/video/draw/picture.hpp"
#include "platform/font/face.hpp"

namespace korvane::video::text {

// One character of a line and the whole pixels the pen moves after it.
struct Advance {
    char32_t character;
    float advance;
    friend bool operator==(const Advance&, const Advance&) = default;
};

// A line fitted into a width: possibly shortened to end in "…", and the size it is set at.
struct Fitted {
    std::string text;
    float size;
    friend bool operator==(const Fitted&, const Fitted&) = default;
};

// The typefaces of a song video and the setting of its lines of text: measuring character by
// character (no kerning), fitting into a width, drawing with anti-aliased edges. Two weights:
// Manrope SemiBold and ExtraBold, built into the program, each with an optional fallback for
// characters Manrope lacks (DejaVu Sans and DejaVu Sans Bold from the system's fonts). Text is
// UTF-8; invalid bytes read as U+FFFD. Built once per video on the video job's thread and used
// only there; measuring and drawing allocate.
class Fonts {
public:
    // The system's DejaVu faces are read from `fallback_folder` (Debian's place by default);
    // missing or unreadable files leave the fallback out, silently. A built-in face that does not
    // parse stops the program.
    explicit Fonts(const std::string& fallback_folder = "/usr/share/fonts/truetype/dejavu");

    // The face and glyph that show `c` in the weight: Manrope's own glyph, else (for a
    // character that is not white space) the fallback's, else Manrope's missing-character glyph.
    std::pair<const platform::font::Face*, std::uint32_t> face(bool bold, char32_t c) const;

    // Each character's advance at `size` pixels to the em, rounded half away from zero.
    std::vector<Advance> advances(std::string_view text, bool bold, float size) const;

    // The line at the largest size from `wanted` down to `least` in steps of 2 at which it fits
    // `width`; still too wide at the least size, it is cut and ends in "…" (no white space
    // before it), or is "…" alone.
    Fitted fit(std::string_view text, bool bold, float wanted, float least, float width) const;

    // Draws one line with its pen starting at x (or centred on x) and its baseline at y; glyph
    // pixels outside the picture are skipped.
    void draw(draw::Picture& picture, std::string_view text, bool bold, float size, float x, float y, bool centred,
              draw::Colour colour) const;

private:
    struct Loaded {
        std::vector<std::uint8_t> bytes;  // the file, kept for the face that reads from it
        platform::font::Face face;
    };
    std::optional<platform::font::Face> regular_, heavy_;
    std::unique_ptr<Loaded> regular_fallback_, heavy_fallback_;
};

}  // namespace korvane::video::text
