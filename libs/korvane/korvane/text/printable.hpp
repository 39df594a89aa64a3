#pragma once
#include <string>
#include <string_view>

namespace korvane::text {

// Bytes from outside (a file name, a path, a port name) as text a terminal only shows: lossy
// UTF-8 (lossy_utf8), and every control character (U+0000 to U+001F, U+007F to U+009F) as
// U+FFFD, as the full-screen compare screen draws them. A name holding ESC, BEL or CR can then
// neither colour, ring, move nor overwrite what the tool prints. Any thread; allocates.
std::string printable(std::string_view bytes);

}  // namespace korvane::text
