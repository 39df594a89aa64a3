/*
 * Turns the video choices into JSON and back, and merges them into a file that several programs
 * may share. Reading goes from on_disk to Choices::read, which first tries strict on the whole
 * object and otherwise rescues it member by member, with strict as the judge of each trial.
 * Writing goes the other way: keep re-reads the file, lays this instance's touched pictures over
 * the file's, and hands the result to to_json. The touched set links the two halves, so
 * keep_for_picture has to run before keep for a picture's settings to win over those in the file.
 */
#include "korvane/video/hand/choices.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "korvane/desktop/known_folders.hpp"
#include "korvane/files/json_document.hpp"
#include "korvane/files/write_whole.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane/text/utf8.hpp"
#include "korvane/video/draw/rounding.hpp"
#include "korvane_base/read_file.hpp"

namespace korvane::video::hand {
namespace {

using json = nlohmann::json;

// The index of a name is the ThemeName value: named casts the index to the enum and to_json
// indexes with the enum, so reordering either side alone changes the meaning of kept files.
constexpr std::array<std::string_view, 3> THEMES = {"Quarn", "Warm", "Light"};
// Same order as the enumerators of Way, for the same reason.
constexpr std::array<std::string_view, 3> WAYS = {"Eyedropper", "Picker", "Theme"};

// Finds the text in the list and casts its index to the enum: "Light" in THEMES is index 2 and
// becomes the theme with value 2. The match is exact, so "light" is refused here, although
// choices_sent accepts it from a request.
template <class E>
std::optional<E> named(const json& v, std::span<const std::string_view> names) {
    if (!v.is_string()) return std::nullopt;
    const auto& s = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (s == names[i]) return static_cast<E>(i);
    return std::nullopt;
}

// A whole number as JSON wrote it: "1.0" and "1e3" are fractions.
std::optional<std::int64_t> whole(const json& v) {
    // Values above INT64_MAX are held to it, because a plain cast would turn them negative. Held
    // this way, a huge number fails the 255 check in colour_of and becomes 1000 in position.
    if (v.is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX));
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::array<std::uint8_t, 3>> colour_of(const json& v) {
    if (!v.is_array() || v.size() != 3) return std::nullopt;
    std::array<std::uint8_t, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto n = whole(v[i]);
        // A channel out of range refuses the colour instead of being clamped: 255 passes, while
        // 256, -1 and 1.0 do not.
        if (!n || *n < 0 || *n > 255) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(*n);
    }
    return out;
}

// Members other than these two are ignored, which lets kept_entry pass a whole kept entry,
// positions included, through the same check.
std::optional<NoteColour> note_entry(const json& v) {
    if (!v.is_object() || !v.contains("colour") || !v.contains("way")) return std::nullopt;
    const auto colour = colour_of(v["colour"]);
    const auto way = named<Way>(v["way"], WAYS);
    if (!colour || !way) return std::nullopt;
    return NoteColour{*way, *colour};
}

// A kept position never spoils its entry: any number is rounded and held to 0 to 1000, anything
// else is the middle.
std::int64_t position(const json& entry, const char* name) {
    if (!entry.contains(name)) return 500;
    const json& v = entry[name];
    // is_number_integer is also true for unsigned numbers, and whole gives a value for both kinds,
    // so the dereference has something to read.
    if (v.is_number_integer()) return std::clamp<std::int64_t>(*whole(v), 0, 1000);
    // The clamp works on the double, before the cast: 1e300 becomes 1000.0 first, where casting it
    // directly to an integer would be undefined.
    if (v.is_number_float()) return static_cast<std::int64_t>(std::clamp(draw::round_away(v.get<double>()), 0.0, 1000.0));
    return 500;
}

// Only a bad colour or way can refuse an entry; the positions fall back on their own.
std::optional<Kept> kept_entry(const json& v) {
    const auto note = note_entry(v);
    if (!note) return std::nullopt;
    return Kept{position(v, "position_tall"), position(v, "position_wide"), note->colour, note->way};
}

// The whole object as choices, when every known member in it is valid.
std::optional<Choices> strict(const json& object) {
    Choices c;
    // Walks the members present, so a missing one keeps the default from Choices, and a name not
    // listed below is passed over without failing the object.
    for (const auto& [name, v] : object.items()) {
        if (name == "bar" || name == "card" || name == "tag" || name == "landscape") {
            if (!v.is_boolean()) return std::nullopt;
            bool& field = name == "bar" ? c.bar : name == "card" ? c.card : name == "tag" ? c.tag : c.landscape;
            field = v.get<bool>();
        } else if (name == "colours") {
            if (!v.is_object()) return std::nullopt;
            for (const auto& [key, entry] : v.items()) {
                auto kept = kept_entry(entry);
                if (!kept) return std::nullopt;
                c.colours[key] = *kept;
            }
        } else if (name == "note") {
            // Null is what to_json writes for no note colour, so it counts as valid and leaves the
            // field empty. The picture below follows the same rule.
            if (v.is_null()) continue;
            c.note = note_entry(v);
            if (!c.note) return std::nullopt;
        } else if (name == "picture") {
            if (v.is_null()) continue;
            if (!v.is_string()) return std::nullopt;
            c.picture = std::filesystem::path(v.get<std::string>());
        } else if (name == "second") {
            if (!v.is_string()) return std::nullopt;
            c.second = v.get<std::string>();
        } else if (name == "theme") {
            const auto theme = named<draw::ThemeName>(v, THEMES);
            if (!theme) return std::nullopt;
            c.theme = *theme;
        } else if (name == "version") {
            // The parser stores non-negative whole numbers as unsigned; the signed branch covers a
            // JSON value built in code from a signed integer.
            if (v.is_number_unsigned()) c.version = v.get<std::uint64_t>();
            else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) c.version = static_cast<std::uint64_t>(v.get<std::int64_t>());
            else return std::nullopt;
        }
    }
    return c;
}

json colour_json(const std::array<std::uint8_t, 3>& c) { return json::array({c[0], c[1], c[2]}); }

// The ten members as the file holds them; nothing when the picture's path is not UTF-8.
std::optional<json> to_json(const Choices& c) {
    // Starts as an empty object because a default json is null, and strict refuses a null
    // "colours".
    json colours = json::object();
    for (const auto& [key, k] : c.colours)
        colours[key] = {{"colour", colour_json(k.colour)},
                        {"position_tall", k.position_tall},
                        {"position_wide", k.position_wide},
                        {"way", WAYS[static_cast<std::size_t>(k.way)]}};
    json picture = nullptr;
    if (c.picture) {
        // A path that cannot be written exactly stops the whole conversion, so keep leaves the
        // file alone instead of storing a changed path.
        if (!korvane::text::valid_utf8(c.picture->native())) return std::nullopt;
        picture = c.picture->native();
    }
    json note = nullptr;
    if (c.note) note = {{"colour", colour_json(c.note->colour)}, {"way", WAYS[static_cast<std::size_t>(c.note->way)]}};
    // The current position_tall and position_wide are not among these members: positions reach the
    // file only inside the entries of "colours", put there by keep_for_picture.
    return json{{"bar", c.bar},
                {"card", c.card},
                {"colours", std::move(colours)},
                {"landscape", c.landscape},
                {"note", std::move(note)},
                {"picture", std::move(picture)},
                {"second", c.second},
                {"tag", c.tag},
                {"theme", THEMES[static_cast<std::size_t>(c.theme)]},
                {"version", c.version}};
}

// Storing and looking up must both go through this function, or bring_back would miss entries that
// keep_for_picture made.
std::string key_of(const std::filesystem::path& picture) { return korvane::text::lossy_utf8(picture.native()); }

// What "video.json" holds for a read or a merge.
struct OnDisk {
    std::optional<json> object;  // its top-level object; none when missing, unreadable, not JSON or not an object
    bool oversized = false;      // larger than LARGEST_CHOICES: left unread
};

OnDisk on_disk(const std::filesystem::path& path) {
    const auto text = korvane_base::read_named(path, LARGEST_CHOICES);
    // Only the too-large case is told apart, since keep must then leave the file alone. Any other
    // read error looks like a file without an object.
    if (!text) return {std::nullopt, text.error().kind == korvane_base::Unread::Kind::too_large};
    auto parsed = json_document(*text);
    if (!parsed || !parsed->is_object()) return {};
    return {std::move(*parsed)};
}

}  // namespace

// The fallback starts from the defaults as JSON, which always convert because they hold no
// picture. That working object is valid before each trial, so when strict refuses it, the member
// just put in is to blame and its earlier value goes back. With "theme": "Blue" and "bar": false,
// the theme stays Quarn and the bar is still turned off.
Choices Choices::read(const json& object) {
    if (!object.is_object()) return {};
    if (auto c = strict(object)) return *c;
    // Member by member: each valid one is taken, each invalid one keeps its default.
    json working = *to_json(Choices{});
    for (const auto& [name, v] : object.items()) {
        // Kept pictures are filtered one by one, because a trial of the whole member would lose
        // every picture over a single bad entry.
        if (name == "colours") {
            json valid = json::object();
            if (v.is_object()) {
                for (const auto& [key, entry] : v.items())
                    if (kept_entry(entry)) valid[key] = entry;
            }
            working["colours"] = std::move(valid);
            continue;
        }
        std::optional<json> before;
        if (working.contains(name)) before = working[name];
        working[name] = v;
        if (!strict(working)) {
            if (before) working[name] = std::move(*before);
            else working.erase(name);
        }
    }
    return strict(working).value_or(Choices{});
}

void Choices::keep() const {
    const auto path = choices_file();
    if (!path) return;
    auto disk = on_disk(*path);
    // A file too large to be read is no file of ours to merge with, but what it holds may be
    // someone's: it is left as it is rather than replaced by what this instance knows.
    if (disk.oversized) return;
    const auto& old = disk.object;
    // The merge works on a copy, so pictures taken from the file do not enter this instance.
    Choices copy = clone();
    if (old) {
        // The file's pictures are the base and only touched ones are laid over them. If this
        // instance loaded a picture as red and another program has since stored blue, blue stays,
        // unless keep_for_picture ran for that picture here.
        copy.colours = read(*old).colours;
        for (const auto& key : touched)
            if (const auto mine = colours.find(key); mine != colours.end()) copy.colours[key] = mine->second;
    }
    auto out = to_json(copy);
    if (!out) return;
    if (old) {
        const auto version = old->find("version");
        // The file's own version is kept when it is a whole number of at least 1, and 1 is written
        // otherwise: 7 stays 7, while 0, -2, 2.0 and "3" become 1. The signedness is checked first
        // so that a negative number is not read as a huge unsigned one.
        const bool counted = version != old->end() && version->is_number_integer() && !version->is_number_float() &&
                             (version->is_number_unsigned() ? version->get<std::uint64_t>() >= 1 : version->get<std::int64_t>() >= 1);
        (*out)["version"] = counted ? *version : json(1);
        // Entries that read left out as invalid are put back as they were. Keys already in the
        // output are skipped, so the merged settings are not undone.
        if (const auto old_colours = old->find("colours"); old_colours != old->end() && old_colours->is_object()) {
            for (const auto& [key, entry] : old_colours->items())
                if (!(*out)["colours"].contains(key)) (*out)["colours"][key] = entry;
        }
        // All known members are already in the output, so this adds only names to_json does not
        // write. A known member with an invalid value is thus replaced by this instance's.
        for (const auto& [name, v] : old->items())
            if (!out->contains(name)) (*out)[name] = v;
    }
    // With the replace handler, ill-formed UTF-8, for instance in the second line, is written as
    // U+FFFD; the default handler would throw.
    const std::string text = out->dump(2, ' ', false, json::error_handler_t::replace);
    (void)write_whole(*path, std::as_bytes(std::span(text.data(), text.size())));
}

// Changes memory only; the file follows at the next keep. Without the touched mark, a merge would
// drop the new entry in favour of the file's state.
void Choices::keep_for_picture() {
    if (!picture || !note) return;
    const std::string key = key_of(*picture);
    colours[key] = Kept{position_tall, position_wide, note->colour, note->way};
    touched.insert(key);
}

void Choices::bring_back() {
    if (picture) {
        if (const auto kept = colours.find(key_of(*picture)); kept != colours.end()) {
            note = NoteColour{kept->second.way, kept->second.colour};
            position_tall = kept->second.position_tall;
            position_wide = kept->second.position_wide;
            return;
        }
    }
    // Settings of the picture used before must not carry over to one without an entry.
    note.reset();
    position_tall = position_wide = 500;
}

std::optional<std::filesystem::path> choices_file() {
    auto roaming = desktop::known_folder(false);
    if (!roaming) return std::nullopt;
    return *roaming / "Ostrel" / "video.json";
}

Choices load_choices() {
    Choices c;
    if (const auto path = choices_file()) {
        if (const auto disk = on_disk(*path); disk.object) c = Choices::read(*disk.object);
    }
    // bring_back overwrites the note colour together with the positions, so the file's own is set
    // aside and restored. If the file names red and the picture's entry holds blue with a tall
    // position of 300, the result is red at 300.
    const auto own_note = c.note;
    c.bring_back();
    if (own_note) c.note = own_note;
    return c;
}

}  // namespace korvane::video::hand
