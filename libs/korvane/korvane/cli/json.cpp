/*
 * Serializes Json through nlohmann's dump; the replace handler keeps invalid UTF-8 from throwing.
 */
#include "korvane/cli/json.hpp"

namespace korvane::cli {

std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace korvane::cli
