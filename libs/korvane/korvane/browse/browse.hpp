#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvane/chan/oneshot.hpp"

// The file and colour dialogs, shown by zenity on a registered worker (`stop_workers`) so the
// window keeps drawing: each request returns at once with the receiving end of a one-answer
// channel that the window polls each frame. The answer is the chosen file or colour, or nothing
// when the user cancelled or no dialog could be shown (then one line on the error stream says
// why). Dropping the receiver before the answer is allowed; the answer is then discarded. The
// desktop program and the plug-in's editor call these on their window's thread.
namespace korvane::browse {

// What a file dialog is asked for.
struct Kind {
    std::optional<std::filesystem::path> start{};  // the folder it opens in
    // The file-type choices in order: a name and its patterns, blank-separated ("*.mid *.midi").
    std::vector<std::pair<std::string, std::string>> filters{};
    std::string title{};
};

using Rgb = std::array<std::uint8_t, 3>;  // red, green, blue

// A file dialog for `kind`; the answer is the chosen path, taken byte for byte.
chan::OneReceiver<std::optional<std::filesystem::path>> open_box(Kind kind);

// The colour dialog, starting at `initial`.
chan::OneReceiver<std::optional<Rgb>> colour(Rgb initial);

// The MIDI file dialog: it starts in the folder kept from the last choice, else in the newest
// songs of the composing program's archive (Documents/Tessaly/midi_archive), else beside the
// loaded file, else in the working folder, and its title says where in the archive it starts.
chan::OneReceiver<std::optional<std::filesystem::path>> midi_file(const std::optional<std::filesystem::path>& kept,
                                                                  const std::optional<std::filesystem::path>& loaded);

// The kind `midi_file` asks for.
Kind midi_kind(const std::optional<std::filesystem::path>& kept, const std::optional<std::filesystem::path>& loaded);

// The kind the video box asks for its background picture.
Kind picture_kind(std::optional<std::filesystem::path> start);

// The archive's newest numbered folder, or that folder's own newest numbered folder when it
// has one; nothing when the archive has no numbered folder. Numbered: a folder (links
// followed) named by an unsigned 32-bit decimal number, an optional "+" before the digits
// ("007" is 7); on equal numbers the one listed later wins.
std::optional<std::filesystem::path> newest_songs(const std::filesystem::path& archive);

// A colour as zenity prints it: "#rrggbb" or "rgb(r,g,b)".
std::optional<Rgb> read_colour(std::string_view text);

}  // namespace korvane::browse
