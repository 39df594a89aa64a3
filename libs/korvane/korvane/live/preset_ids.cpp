/*
 * Resolves preset ids, which come in three kinds: a built-in sound, an entry of the built-in set,
 * or otherwise a file path. The lookups test the two prefixes first and treat what is left as a
 * path. A set entry goes by position in the lists made here and by name in a kept id;
 * kept_preset_id and list_preset_id convert between the two. The App methods at the end build the
 * preset list and the order for stepping through it in the same sequence: default sound, set, then
 * saved files.
 */
#include "korvane/live/preset_ids.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "korvane/live/app.hpp"
#include "korvane/files/json_document.hpp"
#include "korvane/presets/base_preset.hpp"
#include "korvane/presets/built_ins.hpp"
#include "korvane/presets/preset_id.hpp"
#include "korvane/product/product.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane/text/white_space.hpp"
#include "korvane_base/read_file.hpp"

namespace korvane::live {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view BUILTIN = BUILTIN_PRESET;
constexpr std::string_view SET = SET_PRESET;

// The path an id names; only for ids that are not of a built-in preset.
std::string_view without_file(std::string_view id) { return preset_file_of(id).value_or(id); }

// The file stem as text. A path whose last part is "." or ".." names no file, and the standard
// library would give the dots themselves.
std::string stem_text(const fs::path& path) {
    const auto name = path.filename();
    if (name.empty() || name == "." || name == "..") return {};
    return text::lossy_utf8(path.stem().string());
}

}  // namespace

// Reads decimal digits after one optional plus, so "+7" and "007" both give 7. Empty text, another
// character or a number past the end of the list gives nothing, which is how callers tell a
// position from a name.
std::optional<std::size_t> set_index(std::string_view rest) noexcept {
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap round to a small, valid-looking
        // position. With 1844674407370955161 read so far, a next digit of 5 just reaches the
        // 64-bit maximum, while for 6 the bound drops to 1844674407370955160 and the text is
        // refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value >= built_ins().size()) return std::nullopt;
    return static_cast<std::size_t>(value);
}

// A position holds only while the list keeps its order, so it is swapped for the entry's name: if
// entry 3 is called X, "set:3" becomes "set:X". Other ids, and set ids without a valid position,
// come back unchanged.
std::string kept_preset_id(std::string_view id) {
    if (id.starts_with(SET)) {
        if (auto index = set_index(id.substr(SET.size()))) return fmt::format("set:{}", built_ins()[*index].name);
    }
    return std::string(id);
}

std::string preset_name_of(std::string_view id) {
    if (id.starts_with(BUILTIN)) {
        const auto rest = id.substr(BUILTIN.size());
        return rest == "default" ? std::string(product::current().default_sound_name) : std::string(rest);
    }
    if (id.starts_with(SET)) {
        const auto rest = id.substr(SET.size());
        if (auto index = set_index(rest)) return built_ins()[*index].name;
        return std::string(rest);
    }
    return stem_text(fs::path(std::string(without_file(id))));
}

std::expected<PresetRead, PresetFault> read_preset(std::string_view id) {
    if (id.starts_with(BUILTIN)) {
        const auto rest = id.substr(BUILTIN.size());
        auto sound = player_preset(rest);
        if (!sound) return std::unexpected(PresetFault{std::move(sound.error()), std::nullopt});
        PresetRead read;
        read.layers.layers.push_back(LayerPreset{.sound = std::move(*sound)});
        read.name = preset_name_of(id);
        return read;
    }
    if (id.starts_with(SET)) {
        // Only the position form is resolved here; a set id without a valid position goes on to
        // the file reader below, and any fault then comes from there.
        if (auto index = set_index(id.substr(SET.size()))) {
            const BuiltIn& b = built_ins()[*index];
            auto layers = preset_layers(b.text, b.name, "default");
            if (!layers) return std::unexpected(PresetFault{std::move(layers.error()), std::nullopt});
            return PresetRead{std::move(*layers), b.name};
        }
    }
    const fs::path path(std::string(without_file(id)));
    auto layers = read_preset_file(path, "default");
    if (!layers) return std::unexpected(std::move(layers.error()));
    return PresetRead{std::move(*layers), stem_text(path)};
}

// Without a home, or when the folder cannot be opened, the list is simply empty. The extension
// must be "json" in lower case. Directory iteration has no set order, so the sort is what keeps
// list rows and stepping the same from call to call.
std::vector<fs::path> preset_files(const std::optional<fs::path>& home) {
    std::vector<fs::path> files;
    if (!home) return files;
    std::error_code ec;
    fs::directory_iterator it(*home / "presets", ec);
    if (ec) return files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // A name whose only dot is its first character has no extension.
        const std::string name = it->path().filename().string();
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return files;
}

// Nothing means the count is unknown, and preset_items then leaves it out of the row; an empty
// "layers" array still counts as 0.
std::optional<std::size_t> layers_in(const fs::path& path) {
    // Bounded as the preset reader bounds it: the list reads every file in the folder on the
    // window's thread, so a large stray file is passed over from its size, unread.
    auto bytes = korvane_base::read_document(path, LARGEST_PRESET);
    if (!bytes) return std::nullopt;
    const auto value = json_document(*bytes);
    if (!value || !value->is_object()) return std::nullopt;
    const auto found = value->find("layers");
    if (found == value->end() || !found->is_array()) return std::nullopt;
    return found->size();
}

// The way back from kept_preset_id: the text after the set prefix is looked up as a name, not a
// position, and the entry's present position is returned. Nothing means that the preset is no
// longer there to be listed; for a file, that includes a path that is now a folder.
std::optional<std::string> list_preset_id(std::string_view id) {
    if (id.starts_with(BUILTIN)) {
        if (player_preset(id.substr(BUILTIN.size()))) return std::string(id);
        return std::nullopt;
    }
    if (id.starts_with(SET)) {
        const std::string name = current_name(id.substr(SET.size()));
        const auto& list = built_ins();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].name == name) return fmt::format("set:{}", i);
        }
        return std::nullopt;
    }
    std::error_code ec;
    const auto status = fs::status(fs::path(std::string(without_file(id))), ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) return std::nullopt;
    return std::string(id);
}

bool names_folder(std::string_view id) {
    if (id.starts_with(BUILTIN) || id.starts_with(SET)) return false;
    std::error_code ec;
    return fs::is_directory(fs::path(std::string(without_file(id))), ec);
}

std::string preset_file_name(std::string_view name) {
    // Characters that no file system takes, or that Windows reserves, are dropped.
    icu::UnicodeString kept;
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
    for (std::int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        // The range test has to come before the cast: U+013A cut down to one byte would be 0x3A, a
        // colon, and the letter would be lost.
        if (c < 0x80 && std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) continue;
        kept.append(c);
    }
    std::string cleaned;
    kept.toUTF8String(cleaned);
    while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' ')) cleaned.pop_back();
    cleaned = std::string(text::trim_white(cleaned));

    // Windows gives these names to devices whatever folder they stand in.
    std::string upper = cleaned;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const bool device = upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" ||
                        (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
                         upper[3] >= '0' && upper[3] <= '9');
    return device ? fmt::format("{} preset", cleaned) : cleaned;
}

// ---- App operations on ids

std::expected<std::tuple<korvane_core::params::Params, std::string, bool>, PresetFault> App::preset_by_id(
    std::string_view id) const {
    auto read = read_preset(id);
    if (!read) return std::unexpected(std::move(read.error()));
    // front() needs at least one layer, so read_preset must not succeed with an empty list. Only
    // the first layer's sound is returned; the flag tells the caller whether the preset was
    // layered.
    return std::tuple{std::move(read->layers.layers.front().sound), std::move(read->name), read->layers.layered};
}

PresetOrder App::preset_order() const {
    PresetOrder order;
    order.emplace_back("builtin:default", std::string(product::current().default_sound_name));
    const auto& list = built_ins();
    for (std::size_t i = 0; i < list.size(); ++i) order.emplace_back(fmt::format("set:{}", i), list[i].name);
    for (const auto& path : preset_files(kept_home())) order.emplace_back("file:" + path.string(), stem_text(path));
    return order;
}

std::optional<std::string> App::preset_step(const PresetOrder& order, bool next) const {
    if (order.empty()) return std::nullopt;
    auto at = order.end();
    // The id is tried first because a saved file can share its name with a set entry, and a search
    // by name would stop at the earlier one. It counts only while the preset still bears the name
    // it was opened under.
    if (opened_preset && opened_preset->second == preset_name) {
        at = std::find_if(order.begin(), order.end(), [&](const auto& p) { return p.first == opened_preset->first; });
    }
    if (at == order.end()) {
        at = std::find_if(order.begin(), order.end(), [&](const auto& p) { return p.second == preset_name; });
    }
    // A preset that is not in the order is entered from the near end: next gives the first id,
    // previous the last. From a known place, stepping stops at either end and does not wrap.
    if (at == order.end()) return next ? order.front().first : order.back().first;
    if (next) {
        if (at + 1 == order.end()) return std::nullopt;
        return (at + 1)->first;
    }
    if (at == order.begin()) return std::nullopt;
    return (at - 1)->first;
}

ListRows App::preset_items(const std::optional<fs::path>& home) {
    const auto& product = product::current();
    ListRows rows;
    rows.emplace_back("heading:Session", "Session");
    rows.emplace_back("builtin:default",
                      fmt::format("{}\t{}", product.default_sound_name, product.default_sound_description));
    std::string family = "Session";
    const auto& list = built_ins();
    for (std::size_t i = 0; i < list.size(); ++i) {
        // A heading is added whenever the family changes from the entry before, so entries of one
        // family must be adjacent in built_ins() or its heading would appear twice. Leading
        // "Session" entries fall under the heading already added above.
        if (list[i].family != family) {
            family = list[i].family;
            rows.emplace_back("heading:" + family, family);
        }
        rows.emplace_back(fmt::format("set:{}", i), fmt::format("{}\t{}", list[i].name, list[i].description));
    }
    const auto files = preset_files(home);
    if (!files.empty()) rows.emplace_back("heading:saved", "Your presets");
    for (const auto& path : files) {
        const auto count = layers_in(path);
        rows.emplace_back("file:" + path.string(),
                          fmt::format("{}\t{}", stem_text(path),
                                      count ? fmt::format("Your saved preset, {} layers.", *count)
                                            : std::string("Your saved preset.")));
    }
    return rows;
}

}  // namespace korvane::live
