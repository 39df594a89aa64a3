#pragma once
#include <string_view>

namespace korvane_base {

// One file built into the program by korvane_embed: its file name and its bytes (texts and
// pictures alike). The bytes are constant and live as long as the program.
struct EmbeddedFile {
    std::string_view name;
    std::string_view bytes;
};

}  // namespace korvane_base
