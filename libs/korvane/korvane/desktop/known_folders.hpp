#pragma once
#include <filesystem>
#include <optional>

// The user's folders the programs keep their files in, after the XDG base and user
// directories: Documents is XDG_DOCUMENTS_DIR as user-dirs.dirs names it, else ~/Documents; the
// roaming application data is $XDG_CONFIG_HOME, else ~/.config; the local application data is
// $XDG_DATA_HOME, else ~/.local/share. Relative XDG values are ignored, as the XDG rules ask. The
// home (~) is HOME, else the user database's (`korvane_base::user_home`).
// Each call reads the environment, the user database and at most one small file on the calling
// thread, keeps nothing and creates nothing; it allocates only the path it gives.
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

// The product's data folder when there is no Documents folder: the local application data, then
// "Ostrel", then the product's name. Without it, the temporary folder $TMPDIR only when that is a
// folder of the user's alone; never the shared /tmp, where another user could have made the
// folders first, or links in them. Nothing when neither is known.
std::optional<std::filesystem::path> fallback_folder();

}  // namespace korvane
