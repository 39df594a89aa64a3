#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/term/event.hpp"

namespace platform::term {

class Terminal;

enum class Named : std::uint8_t { Default, Black, Red, Green, Yellow, Blue, Cyan, White, DarkGrey, Rgb };

// A colour: the terminal's default, one of its named colours, or a 24-bit colour.
struct Colour {
    Named named = Named::Default;
    std::uint8_t red = 0, green = 0, blue = 0;  // for Named::Rgb

    constexpr Colour() = default;
    constexpr Colour(Named n) : named(n) {}  // NOLINT: a named colour reads as one
    static constexpr Colour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        Colour c(Named::Rgb);
        c.red = r;
        c.green = g;
        c.blue = b;
        return c;
    }
    friend bool operator==(const Colour&, const Colour&) = default;
};

struct Style {
    Colour foreground;
    Colour background;
    bool bold = false;
    friend bool operator==(const Style&, const Style&) = default;
};

// A text in one style; UTF-8, one cell per code point (the screens draw narrow characters only).
struct Run {
    std::string text;
    Style style;
};

using Line = std::vector<Run>;
// Lines from the top of the terminal down.
using Frame = std::vector<Line>;

// Puts frames on a terminal's cells. A frame is laid from the top-left, each line on its row,
// cut at the right and bottom edges; cells it leaves empty are blank. Each drawing writes, in
// one write, only the cells that differ from the previous drawing; the first hides the cursor,
// and a drawing at a new size paints every cell. Control characters and bytes that are not
// UTF-8 show as U+FFFD, so no text (a file name) can send sequences of its own.
//
// Used on the command's thread. Drawing allocates only when the size grows.
class Screen {
public:
    explicit Screen(Terminal& terminal) : terminal_(terminal) {}

    std::expected<void, std::string> draw(const Frame& frame, Size size);

    // The bytes `draw` would write for `frame`, and the cells then count as shown. For
    // measuring; `draw` is this and one write.
    const std::string& compose(const Frame& frame, Size size);

private:
    struct Cell {
        char32_t character = U' ';
        Style style;
        friend bool operator==(const Cell&, const Cell&) = default;
    };

    void lay(const Frame& frame);

    Terminal& terminal_;
    Size size_{};
    bool painted_ = false;  // the terminal shows `shown_` at `size_`
    bool first_ = true;
    std::vector<Cell> shown_;
    std::vector<Cell> next_;
    std::string bytes_;
};

}  // namespace platform::term
