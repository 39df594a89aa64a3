/*
 * Passes the App's requests to open a target or show a file to the shell functions in `services_`;
 * an empty function counts as success.
 */
#include "korvane/live/app.hpp"

namespace korvane::live {

std::expected<void, std::string> App::open_target(std::string_view target) const {
    if (!services_.open) return {};
    return services_.open(target);
}

std::expected<void, std::string> App::show_file(const std::filesystem::path& path) const {
    if (!services_.show_in_folder) return {};
    return services_.show_in_folder(path);
}

}  // namespace korvane::live
