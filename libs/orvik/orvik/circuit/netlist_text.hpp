#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The line and field conventions shared by the netlist parser and the split parser.
namespace orvik::circuit::netlist_text {

// Lines split at line feeds, a carriage return just before a line feed dropped with it.
// A text ending in a line feed gives an empty last line.
std::vector<std::string_view> lines_of(std::string_view text);

// The line cut at its first '#' or ';' and trimmed of white space.
std::string_view content_of(std::string_view line);

// Fields separated by runs of white space.
std::vector<std::string> fields_of(std::string_view line);

// The value of the first field (from field 0 on) that begins with name followed by '='.
std::optional<std::string_view> option(const std::vector<std::string>& fields, std::string_view name);

}  // namespace orvik::circuit::netlist_text
