/*
 * Looks up a slider's hint by name in a map built from the embedded JSON documents. The first call
 * to hint_of parses them; later calls only search.
 */
#include "korvane/live/gui/hints.hpp"

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "korvane/embedded/slider_hints.hpp"

namespace korvane::live::gui {
namespace {

using Hints = std::map<std::string, std::string, std::less<>>;

Hints parse() {
    Hints hints;
    for (const auto& f : korvane::embedded::slider_hints::files()) {
        const auto* bytes = reinterpret_cast<const char*>(f.bytes.data());
        // A broken document leaves every slider on its help text rather than stopping the program.
        const auto doc = nlohmann::json::parse(bytes, bytes + f.bytes.size(), nullptr, false);
        if (!doc.is_object()) continue;
        for (const auto& [name, value] : doc.items()) {
            // Names starting with an underscore and values that aren't strings are no hints.
            if (name.starts_with('_') || !value.is_string()) continue;
            // emplace keeps an existing entry, so the earlier document wins for a repeated name.
            hints.emplace(name, value.get<std::string>());
        }
    }
    return hints;
}

}  // namespace

// The returned view stays valid because the static map never changes once built.
std::optional<std::string_view> hint_of(std::string_view knob) {
    static const Hints hints = parse();
    const auto found = hints.find(knob);
    if (found == hints.end()) return std::nullopt;
    return std::string_view(found->second);
}

}  // namespace korvane::live::gui
