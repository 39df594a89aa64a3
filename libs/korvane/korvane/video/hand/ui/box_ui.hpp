#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/chan/oneshot.hpp"

#include "korvane/video/hand/video_box.hpp"

// The video box and the saved-file view drawn with the window's toolkit, into its current
// window (the pop-up frame the caller opened). They change the box in place and report at most
// one press a frame, which the caller hands to the application. Window thread, inside a frame;
// the first frame with a new preview uploads its texture.
namespace korvane::video::hand {

// What the box asks of the desktop: the picture and colour dialogs (answers polled each frame)
// and the clipboard. The system's by default; tests give their own.
struct Asks {
    std::function<chan::OneReceiver<std::optional<std::filesystem::path>>(std::optional<std::filesystem::path> start)>
        picture;
    std::function<chan::OneReceiver<std::optional<std::array<std::uint8_t, 3>>>(std::array<std::uint8_t, 3> start)>
        colour;
    std::function<std::expected<void, std::string>(std::string_view text)> copy;

    static const Asks& system();
};

// The box for this frame: the dialogs' answers taken in, then the box's stage drawn. The press
// (`Press`) or none.
std::optional<std::uint8_t> box_ui(VideoBox& box, const Asks& asks = Asks::system());

// The picture-position row: the start word, a slider over 0 … 1000 that keeps the arrow keys
// while focused, the end word and "Center"; disabled when the picture fits exactly.
void position_row(std::string_view start, std::string_view end, std::int64_t& position, Fit fit);

// The note colour row: the three ways, the current one selected, and the colour's swatch unless
// the notes take the theme's colours. "Choose color…" opens one colour dialog at a time.
void note_row(VideoBox& box, const Asks& asks);

// The preview with the part the video shows marked; with `picking`, a click or a drag takes the
// note colour from the picture.
void copy_ui(VideoBox& box, bool picking);

// A saved file: the title, an optional explanation, the path (a click or Ctrl+C copies it), the
// copy line and the buttons: `first` (4), "Show in folder" (5), "Close" (3).
std::optional<std::uint8_t> saved_ui(std::string_view title, const std::filesystem::path& path,
                                     std::optional<std::string_view> explanation, CopyState& copy,
                                     std::string_view first, const Asks& asks = Asks::system());

}  // namespace korvane::video::hand
