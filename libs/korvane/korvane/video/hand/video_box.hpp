#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "korvane/chan/oneshot.hpp"
#include "korvane/video/backdrop/backdrop.hpp"
#include "korvane/video/draw/look.hpp"
#include "korvane/video/draw/picture.hpp"
#include "korvane/video/hand/choices.hpp"
#include "korvane/video/hand/request.hpp"

// The video box: the desktop program's pop-up for one video asked from the window, from the
// choosing of its look through its making to the saved file or the reason it was not made. The
// application object owns the one box (in its open dialog, or parked while the video is made);
// the window draws it each frame (`box_ui`, in the window's library) and hands its press to the
// application. Everything here runs on the window's thread; preparing a preview decodes and
// scales the picture there, once per picture, shape and theme.
namespace korvane::video::hand {

// Where the box is in the life of its video.
struct Stage {
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    // The job runs: whole percent done (its thousandths over 10, rounded down) and the time
    // left as the progress news word it ("1:05 left"; empty while there is no estimate).
    struct Running {
        std::uint32_t percent = 0;
        std::string left;
        friend bool operator==(const Running&, const Running&) = default;
    };
    struct Saved {
        std::filesystem::path path;
        std::string message;
        friend bool operator==(const Saved&, const Saved&) = default;
    };
    struct Failed {
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<Idle, Running, Saved, Failed> now{};
    friend bool operator==(const Stage&, const Stage&) = default;

    bool idle() const noexcept { return std::holds_alternative<Idle>(now); }
    bool running() const noexcept { return std::holds_alternative<Running>(now); }
};

// The buttons of the box, as the application acts on them.
enum class Press : std::uint8_t {
    Make = 0,    // keep the choices and start the video
    Keep = 1,    // keep the choices and close
    Stop = 2,    // cancel the running video
    Close = 3,   // close; a running video goes on and the box is parked
    Open = 4,    // open the saved file
    Show = 5,    // show the saved file in its folder
};

// The last copy of a saved file's path to the clipboard: when, and its outcome.
struct CopyState {
    std::optional<std::chrono::steady_clock::time_point> at;
    std::expected<void, std::string> result{};
};

// Which way a cover-scaled picture overflows the video's picture area, and so which way its
// position moves it.
enum class Fit : std::uint8_t { Sideways, UpDown, Exact };

// The picture as the preview shows it and the picking reads it, made for one picture, shape and
// theme.
struct Thumb {
    std::filesystem::path path;
    bool landscape = false;
    draw::ThemeName theme = draw::ThemeName::Quarn;

    // The picture small (fitted inside 560 × 240), R, G, B; kept after it is uploaded.
    draw::Picture preview;
    // The window's texture of the preview, with its own release; empty until the first frame
    // that draws it.
    std::shared_ptr<void> texture;

    // The upright picture scaled to cover the picture area, over the theme's background; at
    // most 12,000,000 pixels, so `factor` full pixels stand for one cover pixel.
    draw::Picture full;
    std::uint32_t cover_width = 0, cover_height = 0;
    std::uint32_t area_width = 0, area_height = 0;
    double factor = 1.0;

    Fit fit() const noexcept;
};

// The video's picture area: 1080 × 1188 in a vertical video, 1920 × 560 in a landscape one.
std::array<std::uint32_t, 2> picture_area(bool landscape) noexcept;
// The background colour of each theme, which a transparent picture shows through.
draw::Colour theme_background(draw::ThemeName theme) noexcept;

// The sizes of a preview for an upright picture of `width` × `height`: the area, the cover
// size, the factor and the full picture's size (its pixels left empty).
Thumb cover_size(std::uint32_t width, std::uint32_t height, bool landscape);

// What the preview needs of a decoded picture: the full picture for the area of `landscape`,
// over `theme`'s background, and the cover size it stands for. Split from `VideoBox::thumb` so
// that the sizes can be checked without a file.
Thumb cover(const backdrop::Opened& opened, bool landscape, draw::ThemeName theme);

// The window of the cover picture the video shows, at `position` (0 to 1000): its left and top
// in cover pixels.
std::array<std::uint32_t, 2> shown_from(const Thumb& thumb, std::int64_t position) noexcept;

// The average colour of the square of about 5 × 5 picture-area pixels around cover pixel
// (column, row), read from the full picture.
draw::Colour picked(const Thumb& thumb, std::uint32_t column, std::uint32_t row) noexcept;

struct VideoBox {
    Request request;
    std::string title;
    Choices choices;
    std::optional<double> seconds;  // the song's length, when it read as a song
    std::optional<std::string> picture_problem;
    std::optional<Thumb> preview;
    // Answers of the file and colour dialogs while one is open.
    std::optional<chan::OneReceiver<std::optional<std::filesystem::path>>> picture_answer;
    std::optional<chan::OneReceiver<std::optional<std::array<std::uint8_t, 3>>>> colour_answer;
    CopyState copy;
    Stage stage;

    // A box for `request`, idle, its title the request's.
    VideoBox(Request request, Choices choices, std::optional<double> seconds);

    // The preview of the chosen picture, made again when the picture, the shape or the theme
    // changed; none without a picture, or when it cannot be made (the picture is then cleared
    // and the reason becomes the picture problem). Without a note colour the notes take the
    // picture's kept one, else its vivid colour.
    const Thumb* thumb(const backdrop::NetworkQuery& query = backdrop::on_network);
};

// The video's length as the box tells it: the song, and 3.5 s of end card or 2 s of rest,
// as "M:SS"; "unknown" without a song.
std::string video_length(std::optional<double> song_seconds, bool card);

// The picture position after the slider's keys: each right or down arrow 50 on, each left or
// up arrow 50 back, Home to 0, End to 1000 (End wins), held to 0 … 1000.
std::int64_t position_keys(std::int64_t position, int forward, int back, bool home, bool end) noexcept;

// The copy line under a saved file's path at `now`.
std::string copy_line(const CopyState& copy, std::chrono::steady_clock::time_point now);

}  // namespace korvane::video::hand
