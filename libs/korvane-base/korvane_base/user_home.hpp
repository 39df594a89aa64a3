#pragma once
#include <filesystem>
#include <optional>

// The user's home folder, from which the programs find the user's own places (Documents, the
// settings and data folders, the caches): HOME when it names an absolute folder (taken as it
// stands, as the user set it), else the user database's entry for the process's user when that
// is a folder of the user's alone (`users_own`). Never a shared place such as the temporary
// folder: a program that finds no home keeps nothing rather than leave the user's files where
// another user can reach them. Reads the environment, the user database (which may ask a name
// service) and the folder's owner on the calling thread; keeps nothing.
namespace korvane_base {

std::optional<std::filesystem::path> user_home();

}  // namespace korvane_base
