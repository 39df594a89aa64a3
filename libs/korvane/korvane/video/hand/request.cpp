/*
 * Checks what a caller asks for and builds the Request and Choices from it. The command line comes
 * in through MakeVideoArgs::request and the message through request_sent, and both meet in
 * folder_sent and choices_sent, so the two ways share their rules and error texts. The first
 * problem found in the choices becomes their error, while a folder problem is held separately.
 * Nothing here reads the kept choices file.
 */
#include "korvane/video/hand/request.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "korvane/product/product.hpp"
#include "korvane/text/ascii_lower.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane/video/backdrop/backdrop.hpp"
#include "korvane/video/hand/small_picture.hpp"
#include "korvane/video/song/song.hpp"

namespace korvane::video::hand {

// The last value is false for --make-video itself and for --shape and --reply-port, which also go
// with --picture-color. The array's size is part of its type, so a new option means changing the
// 13 here and in the header.
const std::array<VideoOption, 13> MAKE_VIDEO_OPTIONS = {{
    {"--make-video", "FILE", "Make a song video of this MIDI file (Tessaly's Make video\u2026)", false},
    {"--title", "TITLE", "The video's title (with --make-video)", true},
    {"--second-line", "SECOND_LINE", "The line under the title (with --make-video)", true},
    {"--colors", "COLORS", "The colors: Quarn, Warm or Light (with --make-video)", true},
    {"--shape", "SHAPE", "vertical or landscape (with --make-video or --picture-color)", false},
    {"--folder", "FOLDER",
     "Where the video is saved: tessaly (Documents/Tessaly/videos) or korvane (Documents/Korvane/videos, the first) "
     "(with --make-video)",
     true},
    {"--tag", "TAG", "The \"Made with\" line along the bottom: on or off (with --make-video)", true},
    {"--end-card", "END_CARD", "The end card: on or off (with --make-video)", true},
    {"--progress-bar", "PROGRESS_BAR", "The progress bar under the title: on or off (with --make-video)", true},
    {"--picture", "FILE", "A JPEG or PNG picture behind the falling notes, by its whole path (with --make-video)", true},
    {"--picture-position", "0..1000",
     "Which part of the picture the video shows, 0 to 1000 along the cropped direction (0 the left or top edge, 500 the "
     "middle, as when left out; out of range: clamped) (with --make-video)",
     true},
    {"--note-color", "#RRGGBB",
     "The falling notes' and lit keys' colour with a picture: #RRGGBB, or colors (the theme's, as when left out) (with "
     "--make-video)",
     true},
    {"--reply-port", "REPLY_PORT",
     "Send the video's news (/qx/video), or the picture's colour (/qx/picture_color), to this UDP port on 127.0.0.1 "
     "(with --make-video or --picture-color)",
     false},
}};

// Counts the bytes that start a UTF-8 character and cuts just before the start of number n + 1, so
// no character is split. For "né!" and n = 2, the third start is the "!" at byte 3, and the three
// bytes of "né" are returned. A text of n characters or fewer comes back whole, and n = 0 gives an
// empty one.
std::string first_characters(std::string_view text, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A character starts at every byte that does not continue one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == n) return std::string(text.substr(0, i));
    }
    return std::string(text);
}

// The comparison uses a lowered copy, while the error quotes the text as it was typed.
std::expected<bool, std::string> on_off(std::string_view text) {
    const std::string t = korvane::text::ascii_lower(text);
    if (t == "1" || t == "on" || t == "yes" || t == "true") return true;
    if (t == "0" || t == "off" || t == "no" || t == "false") return false;
    return std::unexpected(
        fmt::format("The video's --tag, --end-card and --progress-bar take on or off, not \u201c{}\u201d.", text));
}

std::expected<bool, std::string> folder_sent(std::optional<std::string_view> text) {
    if (!text || text->empty()) return false;
    // The product's name is looked up at run time and lowered like the input, so the accepted word
    // and the error text follow the running product.
    const std::string own = korvane::text::ascii_lower(product::current().name);
    const std::string t = korvane::text::ascii_lower(*text);
    if (t == "tessaly") return true;
    if (t == own) return false;
    return std::unexpected(fmt::format("The video's folder must be tessaly or {}, not \u201c{}\u201d.", own, t));
}

std::expected<Choices, std::string> choices_sent(std::optional<std::string_view> second_line,
                                                 std::optional<std::string_view> colors,
                                                 std::optional<std::string_view> shape, std::optional<bool> tag,
                                                 std::optional<bool> end_card, std::optional<bool> progress_bar,
                                                 std::optional<std::string_view> picture,
                                                 std::optional<std::string_view> note_colour,
                                                 std::optional<std::int64_t> picture_position) {
    // Empty text counts as not given, which lets a message leave out one argument and still send
    // those after it.
    const auto given = [](const std::optional<std::string_view>& t) { return t && !t->empty(); };
    std::optional<std::filesystem::path> picture_path;
    if (given(picture)) {
        picture_path = std::filesystem::path(std::string(*picture));
        // A refused picture ends the check here, so its error is reported ahead of any problem in
        // the note colour, colors or shape.
        if (auto ok = backdrop::allowed(*picture_path); !ok) return std::unexpected(std::move(ok.error()));
    }
    NoteColour note;  // the theme's, with black stored
    // Checked even when no picture is given: a malformed colour refuses the request although the
    // value would not be used.
    if (given(note_colour)) {
        if (korvane::text::ascii_lower(*note_colour) == "colors") note.way = Way::Theme;
        else if (const auto c = hex_colour(*note_colour)) note = NoteColour{Way::Picker, {c->r, c->g, c->b}};
        else
            return std::unexpected(
                fmt::format("The video's note color must be colors or #RRGGBB, not \u201c{}\u201d.", *note_colour));
    }
    draw::ThemeName theme = draw::ThemeName::Quarn;
    if (given(colors)) {
        const std::string t = korvane::text::ascii_lower(*colors);
        if (t == "light") theme = draw::ThemeName::Light;
        else if (t == "warm") theme = draw::ThemeName::Warm;
        else if (t != "quarn" && t != "dark")
            return std::unexpected(fmt::format("The video's colors must be Quarn, Warm or Light, not \u201c{}\u201d.", *colors));
    }
    bool landscape = false;
    if (given(shape)) {
        const std::string t = korvane::text::ascii_lower(*shape);
        if (t == "landscape") landscape = true;
        else if (t != "vertical")
            return std::unexpected(fmt::format("The video's shape must be vertical or landscape, not \u201c{}\u201d.", t));
    }
    Choices c;
    c.second = first_characters(second_line.value_or(""), 200);
    c.theme = theme;
    c.landscape = landscape;
    c.tag = tag.value_or(true);
    c.card = end_card.value_or(true);
    c.bar = progress_bar.value_or(true);
    c.picture = picture_path;
    // Without a picture the note colour stays empty, even when a valid one was sent.
    if (picture_path) c.note = note;
    // Only the position for the chosen shape is set; the other stays 500. A position of 1200 with
    // landscape gives position_wide 1000 and position_tall 500.
    const std::int64_t n = picture_position ? std::clamp<std::int64_t>(*picture_position, 0, 1000) : 500;
    (landscape ? c.position_wide : c.position_tall) = n;
    return c;
}

std::optional<Request> MakeVideoArgs::request() const {
    if (!make_video) return std::nullopt;
    Request r;
    r.midi = *make_video;
    // An option typed with an empty title counts as given, so the title derived from the file is
    // used only when --title is absent.
    r.title = first_characters(title ? *title : song::title_of(make_video->native()), 200);
    r.folder = folder_sent(folder);
    std::optional<bool> switches[3];
    // Same order as the switches array, whose elements are passed on by index as tag, end card and
    // progress bar. The two must change together.
    const std::optional<std::string>* typed[3] = {&tag, &end_card, &progress_bar};
    // Stops at the first switch that is neither on nor off. Its error fills the choices, so
    // choices_sent is skipped and this problem is reported ahead of one in the picture or colors.
    for (int i = 0; i < 3 && !r.choices; ++i) {
        // An absent option leaves its switch empty, which choices_sent takes as on.
        if (!*typed[i]) continue;
        auto on = on_off(**typed[i]);
        if (!on) r.choices = std::unexpected(std::move(on.error()));
        else switches[i] = *on;
    }
    if (!r.choices) {
        const std::optional<std::string> picture_text =
            picture ? std::optional(korvane::text::lossy_utf8(picture->native())) : std::nullopt;
        r.choices = choices_sent(second_line, colors, shape, switches[0], switches[1], switches[2], picture_text,
                                 note_color, picture_position);
    }
    // Without a port the address stays empty, and reply then sends nothing.
    if (reply_port) r.reply = platform::udp::Address::loopback_v4(*reply_port);
    return r;
}

}  // namespace korvane::video::hand
