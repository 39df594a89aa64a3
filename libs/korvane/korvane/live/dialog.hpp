#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvane::video::hand {
struct VideoBox;
}

// The one modal pop-up the desktop application may have open, and everything it edits while it
// is open. The App holds it (`App::dialog`); the window draws it each frame and turns its buttons
// and keys into actions. Plain values on the window's thread; building the lists allocates.
namespace korvane::live {

// Which list a `Dialog::List` is. The numbers are kept apart from the action tags that open them.
enum class ListKind : std::uint8_t {
    Presets = 0,
    MidiIn = 1,
    Output = 2,
    MidiFile = 3,
    Room = 5,
    Velocity = 6,
    FileOptions = 7,
    Panel = 8,
    KeyHelp = 9,
    CompareTo = 10,
    MidiOutPort = 11,
};

// One row of a list: `key` is what confirming acts on (a preset id, a port, a path, a choice's
// name), `text` what the row shows: its name column, then after a tab its description. A row
// whose key begins with "heading:" is a group title and can never be chosen.
struct ListRow {
    std::string key;
    std::string text;
    friend bool operator==(const ListRow&, const ListRow&) = default;
};

inline constexpr std::string_view HEADING = "heading:";
inline bool is_heading(const ListRow& row) { return row.key.starts_with(HEADING); }

// What confirming a question does.
struct Then {
    struct Exit {
        friend bool operator==(const Exit&, const Exit&) = default;
    };
    struct Load {
        std::string id;  // the preset to open
        friend bool operator==(const Load&, const Load&) = default;
    };
    struct DeleteFile {
        std::filesystem::path path;  // the user preset file
        std::string name;            // its shown name
        friend bool operator==(const DeleteFile&, const DeleteFile&) = default;
    };
    std::variant<Exit, Load, DeleteFile> what{};
    friend bool operator==(const Then&, const Then&) = default;
};

struct Dialog {
    struct List {
        std::size_t selected = 0;
        // The title; after a line break, a line of explanation under it.
        std::string title{};
        std::vector<ListRow> rows{};
        ListKind kind = ListKind::Presets;
        std::uint64_t arg = 0;  // the opening action's argument: the table of a Panel list
    };
    struct SaveName {
        std::size_t cursor = 0;              // the caret, in characters
        std::optional<std::string> pending{};  // set while the overwrite question shows
        std::string title = "Save preset";
        std::string name{};
    };
    struct Layers {
        std::size_t slot = 0;
        // The window's own counters for its slot pop-up.
        std::uint32_t first = 0;
        std::uint32_t second = 0;
    };
    struct KeyCurve {
        std::size_t bar = 3;
        std::string_view knob{};  // one of the curve knobs' code names
    };
    struct About {
        bool copied = false;  // the details were copied to the clipboard
        bool second = false;  // the window's own flag, kept by the copy
    };
    struct Comparing {};
    struct Question {
        std::string_view button{};  // the one confirming button's label
        Then then{};
        std::string text{};
    };
    struct Video {
        std::shared_ptr<video::hand::VideoBox> box{};
    };
    struct Rendered {
        std::filesystem::path path{};
        std::string message{};
        std::optional<std::string> audio{};  // the window's audio-result pop-up's own
    };

    std::variant<List, SaveName, Layers, KeyCurve, About, Comparing, Question, Video, Rendered> value;

    // The fixed tag numbers the window and other parts branch on (5 is not used).
    std::uint8_t tag() const noexcept {
        static constexpr std::uint8_t TAGS[] = {0, 1, 2, 3, 4, 6, 7, 8, 9};
        return TAGS[value.index()];
    }
    template <class T>
    T* as() noexcept {
        return std::get_if<T>(&value);
    }
    template <class T>
    const T* as() const noexcept {
        return std::get_if<T>(&value);
    }
};

// The first and the last row that can be chosen (not a heading); none when every row is one.
std::optional<std::size_t> first_choosable(const std::vector<ListRow>& rows);
std::optional<std::size_t> last_choosable(const std::vector<ListRow>& rows);

// The rows of the MIDI file list for a home folder: "Browse for MIDI…" first, then the files.
std::vector<ListRow> midi_file_rows(const std::optional<std::filesystem::path>& home);

// What the status line says of a saved video: its path, length, making time and, when the
// hardware's encoder failed, that the software encoder made it.
std::string video_saved_message(const std::filesystem::path& path, double seconds, double took, bool fallback);
// The status line while a video is made for the composing program.
std::string video_progress_message(std::int32_t percent, std::string_view left);

// The help text of a file-level choice (0 to 4) as the file options show it.
std::string_view file_level_help(std::size_t choice);

}  // namespace korvane::live
