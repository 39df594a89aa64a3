#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/video/backdrop/backdrop.hpp"
#include "korvane/video/draw/picture.hpp"

namespace korvane::video::hand {

// The picture at `path`, upright, scaled (up or down) to fit inside 560 × 240 pixels and laid
// over a dark background, for the video box's thumbnail and for finding the picture's note
// colour; or the message for the user when the picture can't be used. The caller's thread;
// allocates the picture.
std::expected<draw::Picture, std::string> small_picture(const std::filesystem::path& path,
                                                        const backdrop::NetworkQuery& query = backdrop::on_network);

// The note colour of the picture at `path` (its vivid colour), or the message for the user.
std::expected<draw::Colour, std::string> picture_colour(const std::filesystem::path& path,
                                                        const backdrop::NetworkQuery& query = backdrop::on_network);

// A colour typed as "#" and six hexadecimal digits (either case), such as "#FF8000"; nothing for
// any other text.
std::optional<draw::Colour> hex_colour(std::string_view text);

}  // namespace korvane::video::hand
