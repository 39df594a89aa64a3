/*
 * Makes preset JSON of the sound as it stands, and moves a preset file of the user's out of the
 * presets folder. preset_json builds the object from the knobs and the slots' mix settings, and
 * preset_text makes text of such an object. For a deletion, delete_preset finds the file by the
 * shown name and asks about it; delete_preset_file does the move and puts the outcome in the
 * status line.
 */
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "korvane/cli/json.hpp"
#include "korvane/live/app.hpp"
#include "korvane/text/lower.hpp"
#include "korvane_base/os_error.hpp"
#include "korvane_core/params/table.hpp"

// What the user hears as preset text, and deleting the user's presets (into a "deleted" folder,
// from which they can be taken back by hand).
namespace korvane::live {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// JSON can't express infinity or NaN, so such a value becomes null.
json number_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// The single-sound object of a knob set; also each layer's sound part.
void put_sound(json& out, const korvane_core::params::Params& sound) {
    out["base"] = "default";
    json params = json::object();
    for (const auto& [name, value] : sound.iter()) params[std::string(name)] = number_or_null(value);
    out["params"] = std::move(params);
    with_curves(out, sound);
}

}  // namespace

std::string preset_text(const json& value) { return cli::pretty(cli::Json(value)) + "\n"; }

// With at most one slot on, the object takes the single-sound form: it holds the edited sound,
// without level, channels, octave or delay. The slots that are on come back beside it in ascending
// order.
std::pair<json, std::vector<std::size_t>> App::preset_json() const {
    std::vector<std::size_t> on;
    for (std::size_t s = 0; s < SLOTS; ++s) {
        if (slot_on[s]) on.push_back(s);
    }
    json out = json::object();
    if (on.size() <= 1) {
        put_sound(out, sound);
        return {std::move(out), std::move(on)};
    }
    out["base"] = "default";
    out["room"] = std::string(slot_name(room_slot));
    json layers = json::array();
    for (const std::size_t s : on) {
        const auto& mix = slot_mix[s];
        json layer = json::object();
        layer["slot"] = std::string(slot_name(s));
        layer["level"] = number_or_null(static_cast<double>(mix.level));
        if (mix.channels == 0xFFFF) {
            layer["channels"] = "all";
        } else {
            json channels = json::array();
            // Bit 0 stands for channel 1: a mask of 0x0005 is written as [1, 3], and a mask of 0
            // as an empty array.
            for (int c = 0; c < 16; ++c) {
                if ((mix.channels >> c) & 1u) channels.push_back(c + 1);
            }
            layer["channels"] = std::move(channels);
        }
        layer["octave"] = static_cast<int>(mix.octave);
        layer["delay"] = number_or_null(static_cast<double>(mix.delay));
        put_sound(layer, slot_sound(s));
        layers.push_back(std::move(layer));
    }
    out["layers"] = std::move(layers);
    return {std::move(out), std::move(on)};
}

void App::delete_preset() {
    // Both names are compared in lower case, so the preset “Pad” also finds pad.json.
    const std::string wanted = text::lower(preset_name);
    for (const auto& path : preset_files(kept_home())) {
        if (text::lower(path.stem().string()) == wanted) {
            ask_delete(path, preset_name);
            return;
        }
    }
    status = "A built-in preset can't be deleted. Only your own presets can.";
}

void App::delete_preset_file(const fs::path& path, std::string_view name) {
    const fs::path folder = home / "presets" / "deleted";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec) {
        fs::path target = folder / fmt::format("{}.json", name);
        // A rename replaces a file already at the target, so a free name is sought first:
        // Pad.json, Pad_2.json, Pad_3.json. The look has its own error code, which keeps its
        // faults out of ec.
        std::error_code look;
        for (unsigned n = 2; fs::exists(fs::status(target, look)); ++n) {
            target = folder / fmt::format("{}_{}.json", name, n);
        }
        fs::rename(path, target, ec);
    }
    status = ec ? fmt::format("The preset {} could not be deleted: {}.", name, korvane_base::os_error_text(ec.value()))
                : fmt::format("Preset deleted: {}.", name);
}

}  // namespace korvane::live
