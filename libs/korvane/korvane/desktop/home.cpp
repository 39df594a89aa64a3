#include "korvane/desktop/home.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "korvane/desktop/known_folders.hpp"
#include "korvane/product/product.hpp"
#include "korvane/text/printable.hpp"
#include "korvane_base/env.hpp"
#include "korvane_base/os_error.hpp"
#include "korvane_base/shared_links.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The running program's file, or an empty path when the system does not tell.
fs::path program_path() {
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : program;
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// How far above the program's own folder a home is looked for: an install's bin/ folder, or a
// build folder a few levels down in the source tree.
constexpr int FOLDERS_ABOVE_PROGRAM = 4;

// The first place a home can be made: KORVANE_HOME (an empty value counts as unset), else the
// product's Documents folder, else its data folder; nothing when none is known.
std::optional<fs::path> candidate() {
    if (auto named = korvane_base::env::get("KORVANE_HOME"); named && !named->empty()) return fs::path(*named);
    if (auto documents = documents_folder()) return *documents;
    return fallback_folder();
}

// Why a folder that looks like a home is not the user's alone, or nothing when it is: the
// folder itself and the folders that make it a home, links followed as the program follows them.
std::optional<std::string> not_users_own(const fs::path& folder) {
    const std::pair<fs::path, const char*> looked_at[] = {
        {folder, "it"},
        {folder / "presets", "its presets folder"},
        {folder / "tests", "its tests folder"},
        {folder / "tests" / "listen", "its tests/listen folder"},
    };
    for (const auto& [path, named] : looked_at) {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (st.st_uid != ::geteuid()) return fmt::format("{} belongs to another user", named);
        if (!korvane_base::users_own(st)) return fmt::format("other users may write in {}", named);
    }
    return std::nullopt;
}

// Takes `folder` when it looks like a home and is the user's alone; says why when it only looks
// like one.
bool take(const fs::path& folder, HomeChoice& choice) {
    if (!is_home(folder)) return false;
    const auto why = not_users_own(folder);
    if (!why) return true;
    choice.notes.push_back(fmt::format("{} doesn't use {} as its home: {}.", product::current().name,
                                       text::printable(folder.native()), *why));
    return false;
}

std::string nothing_kept(std::string_view why) {
    return fmt::format("{}, so {} keeps no presets, recordings or videos this time.", why, product::current().name);
}

}  // namespace

std::string no_home_known() {
    return nothing_kept("No home folder is known for you: HOME is not set, and the user database names none");
}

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

HomeChoice home_for(const fs::path& working, const fs::path& program) {
    HomeChoice choice;
    if (!working.empty() && take(working, choice)) return choice;
    fs::path folder = program.parent_path();
    for (int i = 0; i <= FOLDERS_ABOVE_PROGRAM && !folder.empty(); ++i) {
        if (take(folder, choice)) {
            choice.folder = folder;
            return choice;
        }
        const fs::path up = folder.parent_path();
        if (up == folder) break;  // the root was the last one
        folder = up;
    }
    const auto chosen = candidate();
    if (!chosen) {
        choice.kept = false;
        choice.notes.push_back(no_home_known());
        return choice;
    }
    std::error_code ec;
    fs::create_directories(*chosen / "presets", ec);
    if (ec || !is_folder(*chosen / "presets")) {
        choice.kept = false;
        const std::string why = korvane_base::os_error_text(ec ? ec.value() : ENOTDIR);
        choice.notes.push_back(
            nothing_kept(fmt::format("The home folder {} can't be made ({})", text::printable(chosen->native()), why)));
        return choice;
    }
    choice.folder = *chosen;
    return choice;
}

HomeChoice home() {
    std::error_code ec;
    const fs::path working = fs::current_path(ec);
    if (ec) return home_for({}, program_path());
    return home_for(working, program_path());
}

std::optional<std::string> fallback_note(const fs::path& home) {
    if (documents_folder()) return std::nullopt;
    const auto fallback = fallback_folder();
    if (home.empty() || !fallback || !same_path(home, *fallback)) return std::nullopt;
    return fmt::format("No Documents folder is known for you, so your presets and recordings are kept in {}.",
                       home.string());
}

}  // namespace korvane
