#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "korvane/video/draw/look.hpp"

// The video choices: what a song video looks like apart from its song, as the video box edits
// them and as the desktop program and the plug-in keep them between runs in "video.json", with
// the note colour and positions last chosen for every picture ever used. Everything here runs on
// the application object's thread (the window's, or the plug-in editor's); reading and keeping
// allocate, keeping reads and writes the file. Several running programs may share the file: each
// keep re-reads it and merges just before its atomic write, so none loses another's pictures.
namespace korvane::video::hand {

// How the falling notes are coloured over a picture.
enum class Way : std::uint8_t {
    Eyedropper = 0,  // taken from the picture
    Picker = 1,      // picked or typed
    Theme = 2,       // the theme's own note colours; the stored colour is not used
};

struct NoteColour {
    Way way = Way::Theme;
    std::array<std::uint8_t, 3> colour{};  // red, green, blue

    friend bool operator==(const NoteColour&, const NoteColour&) = default;
};

// One picture's kept settings.
struct Kept {
    std::int64_t position_tall = 500;
    std::int64_t position_wide = 500;
    std::array<std::uint8_t, 3> colour{};
    Way way = Way::Theme;

    friend bool operator==(const Kept&, const Kept&) = default;
};

struct Choices {
    std::uint64_t version = 1;
    std::string second;  // the line under the title
    draw::ThemeName theme = draw::ThemeName::Quarn;
    bool tag = true;
    bool card = true;
    bool bar = true;
    bool landscape = false;
    std::optional<std::filesystem::path> picture;
    std::optional<NoteColour> note;
    std::map<std::string, Kept> colours;  // by the picture's path as text (ill-formed parts as U+FFFD)
    std::int64_t position_tall = 500;     // 0 to 1000 along the cropped direction, for a vertical video
    std::int64_t position_wide = 500;     // the same for a landscape one
    std::set<std::string> touched;        // pictures this instance stored; never written

    friend bool operator==(const Choices&, const Choices&) = default;

    Choices clone() const { return *this; }

    // The choices in a file's top-level object. Never fails: a member that is missing or not
    // valid takes its default, and a picture's kept entry that is not valid is left out.
    // Positions are 500 and nothing is touched.
    static Choices read(const nlohmann::json& object);

    // Writes the choices to `choices_file()`, merged with what the file holds now: the file's
    // kept pictures stay except those this instance stored, unknown members and unreadable
    // entries survive, and the version is never lowered. Nothing is written when there is no
    // file place, the picture's path is not UTF-8 or the file is larger than LARGEST_CHOICES;
    // write errors leave the old file whole.
    void keep() const;

    // Stores the picture's note colour and positions as its kept entry and marks it touched;
    // nothing without a picture or a note colour.
    void keep_for_picture();

    // The note colour and positions the picture was last used with; none and 500 when there is
    // no picture or it has no kept entry.
    void bring_back();
};

// The largest "video.json" read: the program writes a few hundred bytes and about 150 more for
// every picture it keeps settings for. A larger file is refused from its size, unread.
inline constexpr std::uintmax_t LARGEST_CHOICES = 1u << 20;

// "video.json" in the roaming application data ($XDG_CONFIG_HOME or ~/.config) under "Ostrel";
// nothing when there is no such folder.
std::optional<std::filesystem::path> choices_file();

// The choices the video box opens with for a request that brings none: the kept file's (the
// defaults when there is none or it is not a JSON object), with the picture's kept positions
// and, when the file named no note colour of its own, its kept note colour.
Choices load_choices();

}  // namespace korvane::video::hand
