#include "korvane/desktop/known_folders.hpp"

#include <sys/stat.h>

#include <sstream>
#include <system_error>
#include <string>
#include <string_view>

#include "korvane/product/product.hpp"
#include "korvane_base/env.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_base/shared_links.hpp"
#include "korvane_base/user_home.hpp"

namespace {

// An environment variable that names an absolute path.
std::optional<std::filesystem::path> absolute_env(std::string_view name) {
    auto value = korvane_base::env::get(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

}  // namespace

namespace korvane::desktop {
namespace {

// A folder as user-dirs.dirs writes it: XDG_DOCUMENTS_DIR="$HOME/Documents" or an absolute path
// in double quotes. Anything else on that line is not a folder name.
std::optional<std::filesystem::path> user_dirs(const std::filesystem::path& config, const std::filesystem::path& home,
                                               std::string_view key) {
    // Read with the checked open: a FIFO or a device there must not hold the program's start.
    const auto text = korvane_base::read_document(config / "user-dirs.dirs");
    if (!text) return std::nullopt;
    std::istringstream file(*text);
    std::optional<std::filesystem::path> found;
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with(key) || !line.ends_with('"') || line.size() < key.size() + 1) continue;
        const std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.starts_with("$HOME/")) found = home / value.substr(6);
        else if (value == "$HOME") found = home;
        else if (value.starts_with('/')) found = std::filesystem::path(value);
    }
    return found;  // the last setting wins, as when the file is read by the shell
}

}  // namespace

std::optional<std::filesystem::path> known_folder(bool documents) {
    const auto home = korvane_base::user_home();
    auto config = absolute_env("XDG_CONFIG_HOME");
    if (!config && home) config = *home / ".config";
    if (!documents) return config;
    if (config && home) {
        if (auto named = user_dirs(*config, *home, "XDG_DOCUMENTS_DIR=\"")) return named;
    }
    if (!home) return std::nullopt;
    return *home / "Documents";
}

std::optional<std::filesystem::path> pictures_folder() {
    const auto home = korvane_base::user_home();
    if (!home) return std::nullopt;
    auto config = absolute_env("XDG_CONFIG_HOME");
    if (!config) config = *home / ".config";
    std::error_code ec;
    if (auto named = user_dirs(*config, *home, "XDG_PICTURES_DIR=\""); named && std::filesystem::is_directory(*named, ec))
        return named;
    if (std::filesystem::is_directory(*home / "Pictures", ec)) return *home / "Pictures";
    return std::nullopt;
}

}  // namespace korvane::desktop

namespace korvane {

std::optional<std::filesystem::path> documents_folder() {
    auto documents = desktop::known_folder(true);
    if (!documents) return std::nullopt;
    return *documents / std::string(product::current().name);
}

std::optional<std::filesystem::path> fallback_folder() {
    std::optional<std::filesystem::path> base;
    if (auto data = absolute_env("XDG_DATA_HOME")) base = *data;
    else if (auto home = korvane_base::user_home()) base = *home / ".local" / "share";
    else if (auto tmp = absolute_env("TMPDIR")) {
        // The temporary folder is shared (/tmp): only one of the user's alone will do.
        struct stat st{};
        if (::stat(tmp->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && korvane_base::users_own(st)) base = *tmp;
    }
    if (!base) return std::nullopt;
    return *base / "Ostrel" / std::string(product::current().name);
}

}  // namespace korvane
