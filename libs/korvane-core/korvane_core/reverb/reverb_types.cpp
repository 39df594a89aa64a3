/*
 * Builds the reverb menu from the room table: each row becomes an entry with its six knob values,
 * the entries are sorted by their place in display_order, and "Off" is put in front.
 */
#include "korvane_core/reverb/reverb_types.hpp"

#include <algorithm>

#include "korvane_core/reverb/room_types.hpp"

namespace korvane_core::dsp {
namespace {

// The order the menus show the types in: from close rooms through halls and churches to the
// plates. Types whose name is not listed would go last.
constexpr std::array<std::string_view, 28> display_order = {
    "Ambience",     "Practice Room", "Small Room",  "Living Room",  "Wood Room",  "Studio",
    "Live Room",    "Salon",         "Jazz Club",   "Banquet Hall", "Chamber",    "Scoring Stage",
    "Chamber Hall", "Opera House",   "Shoebox Hall", "Concert Hall", "Modern Hall", "Bright Hall",
    "Dark Hall",    "Large Hall",    "School Gym",  "Chapel",       "Church",     "Cathedral",
    "Cavern",       "Stadium",       "Plate",       "Dark Plate",
};

// The index in display_order, so "Ambience" gives 0 and "Plate" 26; an unlisted name gives 28,
// past every listed one.
std::size_t display_position(std::string_view name) {
    return static_cast<std::size_t>(std::find(display_order.begin(), display_order.end(), name) - display_order.begin());
}

}  // namespace

std::vector<ReverbType> reverb_types() {
    std::vector<ReverbType> named;
    named.reserve(reverb::room_types.size());
    for (const auto& t : reverb::room_types)
        named.push_back({t.name, t.description,
                         {t.amount, t.decay, t.size, t.predelay_ms, t.brightness, static_cast<double>(t.character)}});
    // Unlisted types all tie at 28, and the stable sort keeps those in table order.
    std::stable_sort(named.begin(), named.end(), [](const ReverbType& a, const ReverbType& b) {
        return display_position(a.name) < display_position(b.name);
    });
    std::vector<ReverbType> out;
    out.reserve(named.size() + 1);
    // Added after the sort, where its unlisted name would have sent it last. Amount 0 alone turns
    // the reverb off; the other values are what sounds once the amount is raised.
    out.push_back({"Off", "no reverb", {0, 1.6, 0.5, 12, 0.5, 15}});
    out.insert(out.end(), named.begin(), named.end());
    return out;
}

}  // namespace korvane_core::dsp
