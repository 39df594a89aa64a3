/*
 * Chooses the text a measured table is built from: a file named by an environment variable, or the
 * document built into the program. document_text asks the lookup for a path, reads that file whole
 * and falls back to the embedded text when a step fails. The result is a copy owned by the caller.
 */
#include "piano_engine/measured/source.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "korvane_base/fatal.hpp"
#include "korvane_base/utf8.hpp"
#include "orvik/env_text.hpp"
#include "piano_engine/embedded/tables.hpp"

namespace piano_engine::measured {
namespace {

// The whole of a regular file, or nothing.
std::optional<std::string> read_whole_file(const std::string& path) {
    if (path.empty()) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st{};
    // Checks the opened descriptor rather than the path, so the file tested is the one read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string text;
        char buffer[65536];
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // A signal interrupted the read before it delivered bytes, so it is tried again.
            if (n < 0 && errno == EINTR) continue;
            // A failed read leaves the result empty and drops what was gathered, so a partial text
            // is not returned.
            if (n < 0) break;
            // Only the end of the file yields a result; an empty file gives an empty text, not
            // nothing.
            if (n == 0) {
                out = std::move(text);
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

std::optional<std::string> process_environment(std::string_view name) { return orvik::env_text(name); }

std::string document_text(std::string_view variable, std::string_view embedded,
                          const VariableLookup& lookup) {
    if (const auto path = lookup(variable); path && korvane_base::valid_utf8(*path)) {
        if (auto text = read_whole_file(*path); text && korvane_base::valid_utf8(*text)) return std::move(*text);
    }
    return std::string(embedded);
}

std::string_view embedded_document(std::string_view file_name) noexcept {
    for (const auto& f : embedded::tables::files())
        if (f.name == file_name) return f.bytes;
    korvane_base::fatal("no embedded measured document named " + std::string(file_name));
}

}  // namespace piano_engine::measured
