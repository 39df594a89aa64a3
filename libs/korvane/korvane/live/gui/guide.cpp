/*
 * Finds the user guide, hands it to the desktop's opener and words the outcome for the status
 * line. open_guide collects the program's path, the shared folder and the fallback address;
 * open_from chooses among them and does the opening through the function it is given.
 */
#include "korvane/live/gui/guide.hpp"

#include <system_error>

#include <fmt/format.h>

#include "korvane/desktop/shell.hpp"
#include "korvane/live/app.hpp"
#include "korvane/live/sentence.hpp"
#include "korvane/product/maker.hpp"
#include "korvane/product/product.hpp"

namespace korvane::live::guide {
namespace {

namespace fs = std::filesystem;

// Same number as HOST_MODE in gui.cpp; keep them equal.
constexpr std::uint32_t HOST_MODE = 3;

// The overload with an error code doesn't throw, so a missing or unreachable path simply counts as
// no page.
bool is_page(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::string cannot_open(std::string_view error, std::string_view fallback) {
    return fmt::format("Can't open the user guide: {}. It's at {}", without_stops(error), fallback);
}

}  // namespace

std::optional<std::string> open_from(const std::optional<fs::path>& program, const fs::path& shared,
                                     std::string_view fallback, const Opener& open) {
    const std::string_view name = product::current().name;
    std::string reason;
    // Without a program folder the shared folder isn't tried either, and the fallback opens. A
    // bare file name has no parent and ends up here too.
    if (!program || !program->has_parent_path() || program->parent_path().empty()) {
        reason = fmt::format("no installed {} was found", name);
    } else {
        const fs::path folder = program->parent_path();
        // The first page that exists decides: if the opener fails on it, the error is reported and
        // neither the next page nor the fallback is tried.
        for (const fs::path& page : {folder / "help" / "index.html", shared / "help" / "index.html"}) {
            if (!is_page(page)) continue;
            auto opened = open(page.string());
            if (opened) return std::nullopt;
            return cannot_open(opened.error(), fallback);
        }
        reason = fmt::format("no help/index.html in {}", folder.string());
    }
    // Even a successful fallback gives a text, so the user learns why another page appeared.
    auto opened = open(fallback);
    if (!opened) return cannot_open(opened.error(), fallback);
    return fmt::format("The user guide isn't installed beside {} ({}), so the online guide is opening: {}", name,
                       reason, fallback);
}

std::string fallback_address() {
    const fs::path installed = product::install_prefix() / "share" / "doc" / "korvane" / "README.md";
    return desktop::file_uri(is_page(installed) ? installed : product::source_tree() / "README.md");
}

void open_guide(App& app) {
    std::optional<fs::path> program;
    // In a host, /proc/self/exe would name the host's program. The path stays empty there, as it
    // does when the link can't be read.
    if (app.output_mode != HOST_MODE) {
        std::error_code error;
        fs::path self = fs::read_symlink("/proc/self/exe", error);
        if (!error) program = std::move(self);
    }
    const auto message = open_from(program, product::install_prefix() / "share" / "korvane", fallback_address(),
                                   [&](std::string_view target) { return app.open_target(target); });
    // No message means the installed guide opened, and the status line keeps its text.
    if (message) app.status = *message;
}

}  // namespace korvane::live::guide
