#include "korvane/compare/list.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "korvane/compare/time_text.hpp"
#include "korvane/text/printable.hpp"

namespace korvane::compare {
namespace {

// Labels are padded by code points: fmt's width estimate counts some characters as two
// columns, which would shift the dB column of a label with them.
std::string padded(const std::string& label, std::size_t width) {
    const auto points = static_cast<std::size_t>(
        std::ranges::count_if(label, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    return points >= width ? label : label + std::string(width - points, ' ');
}

}  // namespace

std::string listed_piece(const Set& set, const Loaded& loaded, double rate) {
    std::string out = fmt::format("{}  ({})\n", text::printable(set.name), time_text(static_cast<double>(loaded.control.length()) / rate));
    const std::size_t lines = std::min(set.versions.size(), loaded.levels.size());
    for (std::size_t i = 0; i < lines; ++i) {
        const Version& v = set.versions[i];
        out += fmt::format("  {}  {} {:+5.1f} dB  {}\n", i + 1, padded(text::printable(v.label), 24), loaded.levels[i], shown(v.path));
    }
    return out;
}

}  // namespace korvane::compare
