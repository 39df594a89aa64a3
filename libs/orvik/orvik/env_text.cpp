/*
 * Looks a name up and treats a value that fails the UTF-8 check like a missing one.
 */
#include "orvik/env_text.hpp"

#include "korvane_base/env.hpp"
#include "korvane_base/utf8.hpp"

namespace orvik {

std::optional<std::string> env_text(std::string_view name) {
    auto v = korvane_base::env::get(name);
    if (v && !korvane_base::valid_utf8(*v)) return std::nullopt;
    return v;
}

}  // namespace orvik
