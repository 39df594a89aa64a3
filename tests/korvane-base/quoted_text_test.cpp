/*
 * Checks quoted_text against a table of texts and the exact quotation each should give. The
 * expected strings are assembled from the same pieces as the inputs, so a cut one character too
 * early or too late shows as a mismatch.
 */
#include <gtest/gtest.h>

#include <string>

#include "korvane_base/quoted_text.hpp"

namespace {

using korvane_base::quoted_text;

// Up to 200 characters are quoted whole; longer texts keep their first 120 and last 80
// characters around the mark, counted in characters, whatever the bytes.
TEST(QuotedText, LongTextsAreCutInTheMiddle) {
    // The mark comes on top of the 200 kept characters: the 201-character case drops only its x
    // and comes out at 203.
    const std::string cut = "[\u2026]";
    const std::string euro = "\u20AC";  // three bytes
    const auto times = [](const std::string& piece, std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += piece;
        return s;
    };
    // 1 + 40 * 7 + 13 = 294 characters, so 94 go from the middle. All are ASCII, which lets the
    // case below cut by bytes with substr.
    const std::string path = "/" + times("folder/", 40) + "song.qxevents";
    struct Case {
        const char* what;
        std::string bytes;
        std::string quoted;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"200 characters, whole", times("a", 200), times("a", 200)},
        {"200 three-byte characters, whole", times(euro, 200), times(euro, 200)},
        {"201 characters", times("h", 120) + "x" + times("t", 80), times("h", 120) + cut + times("t", 80)},
        {"a path keeps its file name", path, path.substr(0, 120) + cut + path.substr(path.size() - 80)},
        {"a million zero bytes", std::string(1 << 20, '\0'), std::string(120, '\0') + cut + std::string(80, '\0')},
        {"multi-byte characters cut whole", times(euro, 300), times(euro, 120) + cut + times(euro, 80)},
        {"ill-formed bytes count one character each", times("\xFF", 300),
         times("\uFFFD", 120) + cut + times("\uFFFD", 80)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(quoted_text(c.bytes), c.quoted);
    }
}

}  // namespace
