#include "korvane/text/printable.hpp"

#include "korvane/text/lossy_utf8.hpp"

namespace korvane::text {

std::string printable(std::string_view bytes) {
    const std::string text = lossy_utf8(bytes);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The text is valid UTF-8 here, so C1 controls are exactly the pairs C2 80 to C2 9F.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            out += "\uFFFD";
            if (c1) ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace korvane::text
