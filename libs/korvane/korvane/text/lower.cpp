/*
 * Lowers text through ICU's root locale, so the result doesn't change with the language the user's
 * system is set to.
 */
#include "korvane/text/lower.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace korvane::text {

std::string lower(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace korvane::text
