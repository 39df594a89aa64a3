#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the About pop-up shows and hands back: its credits (the libraries and fonts the programs
// are built on and carry, with their licence pages) and the one press of a frame. Data and pure
// functions; any thread.
namespace korvane::live::gui {

// One press of the About pop-up.
struct AboutPress {
    enum class Kind : std::uint8_t { CopyDetails, Credits, Close, Open };
    Kind kind = Kind::Close;
    std::string address{};  // for Open: the web address to open
};

struct Credit {
    std::string_view text;
    std::optional<std::string_view> address;
};

// The credits in order: 18 rows, and in the plug-in the trademark row after them.
std::vector<Credit> credit_rows(bool host);

// The credits area's greatest height in a window `height` points high: 80 to 220 points.
float credits_height(float height);

}  // namespace korvane::live::gui
