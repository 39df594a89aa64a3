#pragma once
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Reading a JSON document the system keeps or is handed (a preset, the settings, the video
// choices, a host's kept sound): one value and nothing after it but white space. Any thread;
// allocates the tree.
namespace korvane {

// The document, or the JSON reader's message. Junk after the value is refused, and so is a 0
// byte anywhere, which the JSON library would otherwise take for the end of the text.
std::expected<nlohmann::json, std::string> json_document(std::string_view text);

}  // namespace korvane
