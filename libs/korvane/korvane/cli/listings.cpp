/*
 * Writes the three listings, each as padded text lines or as a JSON array, from the built-in
 * tables of knobs, presets and choice lists. The JSON type keeps insertion order, so keys appear
 * in byte order either because sorted_object sorts them first or because the code inserts them
 * that way by hand; a new key has to go in at its sorted place. Only the JSON form of the
 * parameters can fail, as it alone needs the default sound.
 */
#include "korvane/cli/listings.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "korvane/cli/json.hpp"
#include "korvane/live/label.hpp"
#include "korvane/live/panels.hpp"
#include "korvane/presets/base_preset.hpp"
#include "korvane/presets/built_ins.hpp"
#include "korvane/product/product.hpp"
#include "korvane_base/number_text.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/params/table.hpp"
#include "korvane_core/selections/selector.hpp"

namespace korvane::cli {
namespace {

using korvane_core::params::CURVE_KNOBS;

// Listings write their objects with the keys in byte order of the names.
template <class Value>
Json sorted_object(std::vector<std::pair<std::string_view, Value>> members) {
    // Sorting has to come before the inserts, because the object keeps the order in which keys
    // arrive. If a name occurs twice, the stable sort keeps both in their given order and the
    // later value overwrites the earlier.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (auto& [name, value] : members) out[std::string(name)] = std::move(value);
    return out;
}

// pretty ends at the last bracket, so the line end is added here.
std::string document(const Json& array) { return pretty(array) + "\n"; }

}  // namespace

std::string presets_listing(bool json) {
    if (json) {
        std::vector<std::pair<std::string_view, double>> defaults;
        for (const auto& row : korvane_core::params::table()) defaults.emplace_back(row.name, row.default_value);
        Json preset = Json::object();
        preset["description"] = "The plucked strings with every knob at its default";
        preset["name"] = "default";
        preset["params"] = sorted_object(std::move(defaults));
        return document(Json::array({preset}));
    }
    const auto& product = korvane::product::current();
    const auto& presets = korvane::built_ins();
    // Widths are minimums: "default" has 7 letters and is padded to 14, while a longer name is not
    // cut but pushes its description to the right.
    std::string out = fmt::format("{:<14} {} (the player shows it as {})\n\n", "default", product.default_sound_description,
                                  product.default_sound_name);
    // The check matters because front() on an empty list is undefined.
    out += fmt::format("The set the player lists (--preset \"{}\"):\n", presets.empty() ? "" : presets.front().name);
    for (const auto& p : presets) out += fmt::format("{:<16} {}\n", p.name, p.description);
    return out;
}

std::expected<std::string, std::string> params_listing(bool json) {
    const auto table = korvane_core::params::table();
    if (!json) {
        std::string out;
        for (const auto& row : table)
            out += fmt::format("{:<20} {:>7} [{} .. {}]  {}\n", row.name, korvane_base::number_text(row.default_value),
                               korvane_base::number_text(row.min), korvane_base::number_text(row.max), row.help);
        return out;
    }
    // Made after the text form has returned, so a sound that cannot be built does not affect the
    // plain listing.
    auto sound = korvane::player_preset("default");
    if (!sound) return std::unexpected(sound.error());
    Json knobs = Json::array();
    // The index ties three things together: the table row, the sound's value at the same position
    // and the knob number stored in each curve.
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& row = table[i];
        const double value = sound->values.at(i);
        // Stays null when the sound has no curve for this knob.
        Json curve = nullptr;
        for (const auto& c : sound->curves)
            if (c.knob == i) {
                curve = Json::array();
                // Bars are stored as offsets from the knob's value and listed as absolute values:
                // with a value of 2, bars of 0.5 and -1 come out as 2.5 and 1.
                for (double bar : c.bars) curve.push_back(bar + value);
            }
        const auto panel = korvane::live::panel_of(row.name);
        Json knob = Json::object();
        // Says whether the knob is one of those that can have a curve; tavrin_curve below holds
        // the curve the default sound actually has, so this can be true while that is null.
        knob["curve"] = std::find(CURVE_KNOBS.begin(), CURVE_KNOBS.end(), row.name) != CURVE_KNOBS.end();
        knob["default"] = row.default_value;
        knob["hint"] = row.help;
        knob["label"] = korvane::live::label(row.name);
        knob["max"] = row.max;
        knob["min"] = row.min;
        knob["name"] = row.name;
        knob["panel"] = panel ? Json(*panel) : Json(nullptr);
        knob["tavrin"] = value;
        knob["tavrin_curve"] = std::move(curve);
        knobs.push_back(std::move(knob));
    }
    return document(knobs);
}

std::string selections_listing(bool json) {
    const auto lists = korvane_core::selections::selectors();
    if (!json) {
        std::string out;
        for (const auto& list : lists) {
            std::string lower(list.name);
            // Lower-cases the list's name to show its option, so Space appears as --space. The
            // cast to unsigned char is needed because std::tolower is undefined for negative
            // values other than EOF.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out += fmt::format("{} (--{}): sets {}\n", list.name, lower, fmt::join(list.groups, ", "));
            for (const auto& choice : list.choices) out += fmt::format("  {:<15} {}\n", choice.name, choice.description);
        }
        return out;
    }
    Json out = Json::array();
    for (const auto& list : lists) {
        Json choices = Json::array();
        for (const auto& choice : list.choices) {
            Json c = Json::object();
            c["about"] = choice.description;
            // The knobs come from the list, not from the choice alone, and are sorted by name like
            // the presets' parameters.
            c["knobs"] = sorted_object(list.values(choice));
            c["name"] = choice.name;
            // A choice that names no product is written with null, so the key is present in each
            // choice.
            c["product"] = choice.product ? Json(*choice.product) : Json(nullptr);
            choices.push_back(std::move(c));
        }
        Json l = Json::object();
        l["choices"] = std::move(choices);
        l["name"] = list.name;
        l["panels"] = Json(std::vector<std::string>(list.groups.begin(), list.groups.end()));
        out.push_back(std::move(l));
    }
    return document(out);
}

}  // namespace korvane::cli
