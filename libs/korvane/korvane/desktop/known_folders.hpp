#pragma once
#include <filesystem>
#include <optional>

// The user's folders the programs keep their files in, after the XDG base and user
// directories: Documents is XDG_DOCUMENTS_DIR as user-dirs.dirs names it, else ~/Documents; the
// roaming application data is $XDG_CONFIG_HOME, else ~/.config; the local application data is
// $XDG_DATA_HOME, else ~/.local/share. Relative XDG values are ignored, as the XDG rules ask.
// Each call reads the environment and at most one small file on the calling thread, keeps
// nothing and creates nothing; it allocates only the path it gives.
namespace korvane::desktop {

// The Documents folder (`documents`) or the roaming application-data folder; nothing when
// neither the XDG setting nor HOME names one. Whether it exists is not examined.
std::optional<std::filesystem::path> known_folder(bool documents);

// The user's pictures folder, XDG_PICTURES_DIR else ~/Pictures, when it exists; else nothing.
// The picture dialog starts there.
std::optional<std::filesystem::path> pictures_folder();

}  // namespace korvane::desktop

namespace korvane {

// The running product's folder in the user's Documents ("Documents/Korvane"), or nothing when
// there is no Documents folder.
std::optional<std::filesystem::path> documents_folder();

// The product's data folder when there is no Documents folder: the local application data
// (else the temporary folder, $TMPDIR or /tmp), then "Ostrel", then the product's name.
std::filesystem::path fallback_folder();

}  // namespace korvane
