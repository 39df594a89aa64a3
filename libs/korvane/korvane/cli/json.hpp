#pragma once
#include <string>

#include <nlohmann/json.hpp>

// The JSON texts the command-line tool writes (reports, listings, measurements). Called on the
// tool's main thread; each call allocates the text it returns.
//
// Documents are built as `Json` values: objects keep their keys in the order the caller inserts
// them. Integers are written in decimal; other numbers in the shortest form that reads back to the
// same double, with ".0" on whole numbers; numbers that are not finite as null. Strings carry the
// JSON escapes; bytes that are not UTF-8 become U+FFFD, so making a text never fails.
namespace korvane::cli {

using Json = nlohmann::ordered_json;

// One member or element a line, two spaces of indent a level, "[]" and "{}" for empty ones; no
// line end after the last bracket.
std::string pretty(const Json& value);

// No spaces and no line ends anywhere.
std::string compact(const Json& value);

}  // namespace korvane::cli
