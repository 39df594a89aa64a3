#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "korvane/video/hand/video_box.hpp"

// The video box and the saved-file view drawn with the window's toolkit, into its current
// window (the pop-up frame the caller opened). They change the box in place and report at most
// one press a frame, which the caller hands to the application. Window thread, inside a frame;
// the first frame with a new preview uploads its texture.
namespace korvane::video::hand {

// The box for this frame: the dialogs' answers taken in, then the box's stage drawn. The press
// (`Press`) or none.
std::optional<std::uint8_t> box_ui(VideoBox& box);

// The picture-position row: the start word, a slider over 0 … 1000 that keeps the arrow keys
// while focused, the end word and "Center"; disabled when the picture fits exactly.
void position_row(std::string_view start, std::string_view end, std::int64_t& position, Fit fit);

// The preview with the part the video shows marked; with `picking`, a click or a drag takes the
// note colour from the picture.
void copy_ui(VideoBox& box, bool picking);

// A saved file: the title, an optional explanation, the path (a click or Ctrl+C copies it), the
// copy line and the buttons: `first` (4), "Show in folder" (5), "Close" (3).
std::optional<std::uint8_t> saved_ui(std::string_view title, const std::filesystem::path& path,
                                     std::optional<std::string_view> explanation, CopyState& copy,
                                     std::string_view first);

}  // namespace korvane::video::hand
