#include "korvane/cli/run_files.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "korvane_base/os_error.hpp"
#include "korvane_base/quoted_text.hpp"

namespace korvane {

std::string cannot_write(std::string_view kind, const std::filesystem::path& path, std::string_view why) {
    return fmt::format("cannot write {}{}: {}", kind, korvane_base::quoted_text(path.native()), why);
}

std::expected<void, CommandFailure> write_together(std::span<const RunFile> files) {
    const auto refused = [&](std::size_t i, std::string_view why) {
        return std::unexpected(CommandFailure{2, cannot_write(files[i].kind, files[i].path, why)});
    };
    std::vector<std::optional<korvane_base::AtomicFile>> open(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto file = korvane_base::AtomicFile::create(files[i].path);
        if (!file) return refused(i, korvane_base::os_error_text(file.error()));
        open[i].emplace(std::move(*file));
    }
    // A stream cannot be taken back once it has its bytes, so the streams go last: a file that
    // fails before them costs no reader anything.
    for (const bool in_place : {false, true}) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (open[i]->in_place() != in_place) continue;
            if (auto written = files[i].write(*open[i]); !written) return refused(i, written.error());
        }
    }
    // Every file on the disk before the first rename, so the renames are all that is left to fail.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (auto flushed = open[i]->flush(); !flushed) return refused(i, korvane_base::os_error_text(flushed.error()));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (auto placed = open[i]->commit(); !placed) return refused(i, korvane_base::os_error_text(placed.error()));
    }
    return {};
}

}  // namespace korvane
