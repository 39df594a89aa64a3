#pragma once
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Reading a JSON document the system keeps or is handed (a preset, the settings, the video
// choices, a host's kept sound): one value and nothing after it but white space, nested no deeper
// than korvane_base::DEEPEST_JSON. Any thread; allocates the tree.
namespace korvane {

// The document, or why it is refused, in words a user can be shown: "parse error at line L,
// column C: " and the fault, with no name of the JSON library's own and every byte of the text
// it quotes that is not valid UTF-8 or is a control character as U+FFFD. Junk after the value is
// refused, and so is a 0 byte anywhere, which the JSON library would otherwise take for the end
// of the text. Too deep a document is refused before any of its tree is built, so nothing ever
// walks, copies or writes one.
std::expected<nlohmann::json, std::string> json_document(std::string_view text);

}  // namespace korvane
