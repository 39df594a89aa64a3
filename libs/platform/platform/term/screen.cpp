#include "platform/term/screen.hpp"

#include <charconv>
#include <optional>
#include <string_view>

#include "platform/term/terminal.hpp"
#include "korvane_base/utf8.hpp"

namespace platform::term {

namespace {

constexpr char32_t replacement = korvane_base::REPLACEMENT_CHARACTER;

// The next code point of `s` from `at`, moving `at` past it; U+FFFD for the longest start of a
// sequence that cannot go on.
char32_t next_code_point(std::string_view s, std::size_t& at) {
    const auto step = korvane_base::next_utf8(s.substr(at));
    at += step.length;
    return step.code_point;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void append_number(std::string& out, unsigned n) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

using korvane_base::append_utf8;

// ";30" to ";37" (";90" for dark grey, ";38;2;r;g;b" for RGB) for a foreground; base 40 and
// ";100", ";48;2" for a background. Nothing for the default, which the leading 0 has set.
void append_colour(std::string& out, const Colour& c, unsigned base) {
    unsigned code = 0;
    switch (c.named) {
        case Named::Default: return;
        case Named::Black: code = base; break;
        case Named::Red: code = base + 1; break;
        case Named::Green: code = base + 2; break;
        case Named::Yellow: code = base + 3; break;
        case Named::Blue: code = base + 4; break;
        case Named::Cyan: code = base + 6; break;
        case Named::White: code = base + 7; break;
        case Named::DarkGrey: code = base + 60; break;
        case Named::Rgb:
            out += ';';
            append_number(out, base + 8);
            out += ";2;";
            append_number(out, c.red);
            out += ';';
            append_number(out, c.green);
            out += ';';
            append_number(out, c.blue);
            return;
    }
    out += ';';
    append_number(out, code);
}

void append_style(std::string& out, const Style& s) {
    out += "\x1b[0";
    if (s.bold) out += ";1";
    append_colour(out, s.foreground, 30);
    append_colour(out, s.background, 40);
    out += 'm';
}

void append_move(std::string& out, std::size_t row, std::size_t column) {
    out += "\x1b[";
    append_number(out, static_cast<unsigned>(row + 1));
    out += ';';
    append_number(out, static_cast<unsigned>(column + 1));
    out += 'H';
}

}  // namespace

void Screen::lay(const Frame& frame) {
    next_.assign(next_.size(), Cell{});
    const std::size_t columns = size_.columns;
    const std::size_t rows = std::min<std::size_t>(size_.rows, frame.size());
    for (std::size_t r = 0; r < rows; ++r) {
        Cell* row = next_.data() + r * columns;
        std::size_t column = 0;
        for (const Run& run : frame[r]) {
            std::size_t at = 0;
            while (at < run.text.size() && column < columns) {
                char32_t c = next_code_point(run.text, at);
                if (is_control(c)) c = replacement;
                row[column++] = Cell{c, run.style};
            }
            if (column >= columns) break;
        }
    }
}

const std::string& Screen::compose(const Frame& frame, Size size) {
    if (size != size_ || !painted_) {
        size_ = size;
        const std::size_t cells = std::size_t{size.columns} * size.rows;
        shown_.assign(cells, Cell{});
        next_.assign(cells, Cell{});
        painted_ = false;
    }
    lay(frame);
    bytes_.clear();
    if (first_) {
        bytes_ += "\x1b[?25l";
        first_ = false;
    }
    const std::size_t columns = size_.columns;
    const bool every_cell = !painted_;
    // Where the terminal's cursor stands (none: not known, as after writing the last column,
    // where terminals hold the wrap back) and the style it writes in (none at the start).
    std::optional<std::size_t> cursor;
    std::optional<Style> style;
    for (std::size_t i = 0; i < next_.size(); ++i) {
        const Cell& cell = next_[i];
        if (!every_cell && cell == shown_[i]) continue;
        if (cursor != i) append_move(bytes_, i / columns, i % columns);
        if (style != cell.style) {
            append_style(bytes_, cell.style);
            style = cell.style;
        }
        append_utf8(bytes_, cell.character);
        cursor = (i + 1) % columns == 0 ? std::nullopt : std::optional<std::size_t>(i + 1);
    }
    shown_.swap(next_);
    painted_ = true;
    return bytes_;
}

std::expected<void, std::string> Screen::draw(const Frame& frame, Size size) {
    const bool hides_cursor = first_;
    const std::string& bytes = compose(frame, size);
    if (bytes.empty()) return {};
    if (hides_cursor) {
        terminal_.watch();
        terminal_.cursor_hidden_.store(true, std::memory_order_release);
    }
    auto written = terminal_.write(bytes);
    // What the terminal shows is not known now: the next drawing paints every cell.
    if (!written) painted_ = false;
    return written;
}

}  // namespace platform::term
