/*
 * Looks up environment variables with getenv, copying the name to terminate it and the value into
 * a string.
 */
#include "korvane_base/env.hpp"

#include <cstdlib>

namespace korvane_base::env {

std::optional<std::string> get(std::string_view name) {
    const std::string key(name);
    if (const char* v = std::getenv(key.c_str())) return std::string(v);
    return std::nullopt;
}

bool is_set(std::string_view name) { return get(name).has_value(); }

}  // namespace korvane_base::env
