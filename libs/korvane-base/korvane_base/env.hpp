#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace korvane_base::env {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> get(std::string_view name);

// True when the variable is set to anything, even an empty text.
bool is_set(std::string_view name);

}  // namespace korvane_base::env
