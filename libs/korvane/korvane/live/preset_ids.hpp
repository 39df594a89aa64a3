#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvane/presets/preset_documents.hpp"

// Preset ids: one text names every preset the desktop program can open. "builtin:default" is the
// product's default sound, "set:N" the built-in preset at position N (kept in the settings file
// and sent over OSC as "set:" and the preset's name, since positions move between versions and
// names stay), "file:PATH" a preset file. Window thread; these read the presets folder and the
// preset files each time and cache nothing, and every one allocates.
namespace korvane::live {

// (id, shown name) pairs in menu order; also the rows of the preset lists, (key, shown text).
using PresetOrder = std::vector<std::pair<std::string, std::string>>;
using ListRows = std::vector<std::pair<std::string, std::string>>;

// A preset read by id: all of its layers and its shown name.
struct PresetRead {
    PresetLayers layers;
    std::string name;
};

// The position a "set:" id names, when the rest of the id is an unsigned decimal (one leading
// "+" allowed) below the count of built-in presets.
std::optional<std::size_t> set_index(std::string_view rest) noexcept;

// The settings file's form of an id: a built-in by name, everything else unchanged.
std::string kept_preset_id(std::string_view id);

// The shown name of an id, possibly empty; never reads a file.
std::string preset_name_of(std::string_view id);

// Reads the preset an id names with every layer; the readers' faults pass unchanged.
std::expected<PresetRead, PresetFault> read_preset(std::string_view id);

// The ".json" files of the home's "presets" folder, sorted by the bytes of their names; empty
// when the folder cannot be read or there is no home.
std::vector<std::filesystem::path> preset_files(const std::optional<std::filesystem::path>& home);

// The length of a preset file's "layers" array, or nothing for any other file (one larger than
// LARGEST_PRESET too, which is not read).
std::optional<std::size_t> layers_in(const std::filesystem::path& path);

// The id the App opens for an id in kept form (or a bare path): nothing when the built-in is not
// in this version or the file is not there.
std::optional<std::string> list_preset_id(std::string_view id);

// Whether the id names a folder (links followed), which list_preset_id does not take for a preset
// although something is there.
bool names_folder(std::string_view id);

// The text of a preset file: the preset JSON pretty-printed by the tool's one JSON writer
// (non-finite numbers as null, bytes that are not UTF-8 replaced), with a final line end.
std::string preset_text(const nlohmann::json& value);

// A preset name made safe as a file name on every system (without the extension); may be empty.
std::string preset_file_name(std::string_view name);

}  // namespace korvane::live
