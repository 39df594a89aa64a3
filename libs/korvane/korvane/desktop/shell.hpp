#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The desktop's ways out to the rest of the user's desktop: opening a file, folder or address
// with the program the user chose for it, showing a file in the file manager, putting text on
// the clipboard, and naming the system for the diagnostic details. Each runs on the caller's
// thread (the window's, in the desktop program and the plug-in's editor) and returns at once,
// but for `copy`, which waits for xclip to take the text; the file manager is asked from a
// registered worker (`stop_workers`). Failures are sentences for the status line. Nothing is
// kept between calls but the helpers started by `open`, which later calls reap.
namespace korvane::desktop {

// Hands `target` (a path or an address, unchanged) to xdg-open in a session of its own, its
// standard streams on /dev/null. Success once it has started; "could not open {target}: {reason}"
// when it cannot be.
std::expected<void, std::string> open(std::string_view target);

// Shows the file selected in the user's file manager (its FileManager1 service over D-Bus),
// else opens the folder that holds it. Success means the worker was started. Errors: an empty
// path, a path that cannot be made absolute, and "{absolute path} isn't there any more."
std::expected<void, std::string> show_in_folder(const std::filesystem::path& path);

// Puts `text` on the clipboard as it is (line feeds stay line feeds): through the window
// system's clipboard while a window program's video runs, else through xclip. Errors begin
// "the clipboard: ".
std::expected<void, std::string> copy(std::string_view text);

// The system as the details name it: PRETTY_NAME of `root`/etc/os-release (else of
// `root`/usr/lib/os-release, else "Linux"), then ", kernel " and the running kernel's release.
std::string os_version(const std::filesystem::path& root = "/");

// A window program's own clipboard: the answer of putting the text there, or nothing when its
// video does not run (then xclip takes the text). Installed once by the window program; the
// library itself links no window system.
using WindowClipboard = std::optional<std::expected<void, std::string>> (*)(std::string_view text);
void set_window_clipboard(WindowClipboard clipboard) noexcept;

// The file URI of an absolute path, every byte but the unreserved ones and "/" percent-encoded
// (commas too, which a D-Bus array argument would split at).
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace korvane::desktop

namespace korvane {

// How a stored preset name is shown: exactly "default" is the running product's default sound
// by its name; any other name is shown as it is.
std::string shown_name(std::string_view preset);

}  // namespace korvane
