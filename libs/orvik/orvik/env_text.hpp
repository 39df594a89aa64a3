#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// The value of an ORVIK_ switch, or nothing when it is unset or not valid UTF-8 text: a switch
// whose value cannot be read as text counts as unset.
std::optional<std::string> env_text(std::string_view name);

}  // namespace orvik
