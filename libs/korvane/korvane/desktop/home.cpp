#include "korvane/desktop/home.hpp"

#include <system_error>

#include <fmt/format.h>

#include "korvane/desktop/known_folders.hpp"
#include "korvane_base/env.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// How far above the program's own folder a home is looked for: an install's bin/ folder, or a
// build folder a few levels down in the source tree.
constexpr int FOLDERS_ABOVE_PROGRAM = 4;

// The first place a home can be made: KORVANE_HOME (an empty value counts as unset), else the
// product's Documents folder, else its data folder.
fs::path candidate() {
    if (auto named = korvane_base::env::get("KORVANE_HOME"); named && !named->empty()) return fs::path(*named);
    if (auto documents = documents_folder()) return *documents;
    return fallback_folder();
}

}  // namespace

bool is_home(const fs::path& folder) { return is_folder(folder / "presets") || is_folder(folder / "tests" / "listen"); }

bool same_path(const fs::path& a, const fs::path& b) {
    const fs::path na = a.lexically_normal(), nb = b.lexically_normal();
    auto ia = na.begin(), ib = nb.begin();
    auto skip = [](fs::path::iterator& it, const fs::path& whole) {
        while (it != whole.end() && (it->empty() || *it == ".")) ++it;
    };
    for (;;) {
        skip(ia, na);
        skip(ib, nb);
        if (ia == na.end() || ib == nb.end()) return ia == na.end() && ib == nb.end();
        if (ia->native() != ib->native()) return false;
        ++ia;
        ++ib;
    }
}

std::optional<fs::path> home_for(const fs::path& working, const fs::path& program) {
    if (is_home(working)) return std::nullopt;
    fs::path folder = program.parent_path();
    for (int i = 0; i <= FOLDERS_ABOVE_PROGRAM && !folder.empty(); ++i) {
        if (is_home(folder)) return folder;
        const fs::path up = folder.parent_path();
        if (up == folder) break;  // the root was the last one
        folder = up;
    }
    const fs::path chosen = candidate();
    std::error_code ec;
    fs::create_directories(chosen / "presets", ec);
    if (ec || !is_folder(chosen / "presets")) return std::nullopt;
    return chosen;
}

std::optional<fs::path> home() {
    std::error_code ec;
    const fs::path working = fs::current_path(ec);
    if (ec) return std::nullopt;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return home_for(working, program);
}

std::optional<std::string> fallback_note(const fs::path& home) {
    if (documents_folder()) return std::nullopt;
    if (home.empty() || !same_path(home, fallback_folder())) return std::nullopt;
    return fmt::format("No Documents folder is known for you, so your presets and recordings are kept in {}.",
                       home.string());
}

}  // namespace korvane
