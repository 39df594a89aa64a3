/*
 * Cuts netlist text into lines, content and fields, then looks up name=value options among the
 * fields. Lines and content are views into the caller's text, while fields are copies.
 */
#include "orvik/circuit/netlist_text.hpp"

#include "korvane_base/ascii_space.hpp"

namespace orvik::circuit::netlist_text {

using korvane_base::is_space;
using korvane_base::trim;

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const auto lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        auto line = text.substr(start, lf - start);
        // Runs only for lines ended by a line feed; a last line without one keeps its carriage
        // return.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = lf + 1;
    }
    return lines;
}


std::string_view content_of(std::string_view line) {
    const auto cut = line.find_first_of("#;");
    return trim(cut == std::string_view::npos ? line : line.substr(0, cut));
}

std::vector<std::string> fields_of(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        // Trailing white space ends the scan with i == start, which must not add an empty field.
        if (i > start) fields.emplace_back(line.substr(start, i - start));
    }
    return fields;
}

// The result points into fields, which must outlive it.
std::optional<std::string_view> option(const std::vector<std::string>& fields, std::string_view name) {
    for (const auto& f : fields) {
        const std::string_view v = f;
        // The '=' test keeps "k" from matching "knob=vol", and the size test keeps the index in
        // range.
        if (v.size() > name.size() && v.starts_with(name) && v[name.size()] == '=')
            return v.substr(name.size() + 1);
    }
    return std::nullopt;
}

}  // namespace orvik::circuit::netlist_text
