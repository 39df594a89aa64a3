#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Text from outside quoted inside a sentence: a part file's bad line, a document's bytes, a path
// named by the user or by a request. One bound and one mark for every such quote, so that no
// refusal grows with its input: an error line stays a line, and an OSC answer stays one
// datagram whatever the request or the file held. Pure, any thread; allocates the result.
namespace korvane_base {

// A quote of more characters keeps its first QUOTED_HEAD and last QUOTED_TAIL characters with
// QUOTE_CUT between them: the head shows where a line goes wrong, the tail a path's file name.
inline constexpr std::size_t QUOTED_HEAD = 120;
inline constexpr std::size_t QUOTED_TAIL = 80;
inline constexpr std::string_view QUOTE_CUT = "[\u2026]";

// `bytes` as valid UTF-8 (each ill-formed part one U+FFFD, as lossy_utf8), cut in the middle to
// QUOTED_HEAD + QUOTED_TAIL characters and the mark when it holds more. Characters are counted
// after decoding, so a line of control or invalid bytes is cut at the same length as any other.
std::string quoted_text(std::string_view bytes);

}  // namespace korvane_base
