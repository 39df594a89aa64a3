#include "korvane_base/quoted_text.hpp"

#include <array>

#include "korvane_base/utf8.hpp"

namespace korvane_base {

std::string quoted_text(std::string_view bytes) {
    // Character boundaries found walking forward, so that the tail decodes as the whole text
    // does; the last QUOTED_TAIL of them are kept in a ring rather than decoding the text whole.
    std::array<std::size_t, QUOTED_TAIL> tail_starts{};
    std::size_t characters = 0;
    std::size_t head_end = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        tail_starts[characters % QUOTED_TAIL] = at;
        at += next_utf8(bytes.substr(at)).length;
        ++characters;
        if (characters == QUOTED_HEAD) head_end = at;
    }
    if (characters <= QUOTED_HEAD + QUOTED_TAIL) return lossy_utf8(bytes);
    const std::size_t tail_start = tail_starts[characters % QUOTED_TAIL];
    std::string out = lossy_utf8(bytes.substr(0, head_end));
    out += QUOTE_CUT;
    out += lossy_utf8(bytes.substr(tail_start));
    return out;
}

}  // namespace korvane_base
