#include "piano_engine/measured/source.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "korvane_base/env.hpp"
#include "korvane_base/fatal.hpp"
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
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string text;
        char buffer[65536];
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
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

bool is_utf8(std::string_view bytes) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) len = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) len = 4, hi = 0x8F;
        else return false;
        if (i + len > n) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

std::optional<std::string> environment_variable(std::string_view name) {
    auto value = korvane_base::env::get(name);
    if (value && !is_utf8(*value)) return std::nullopt;
    return value;
}

std::string document_text(std::string_view variable, std::string_view embedded,
                          const VariableLookup& lookup) {
    if (const auto path = lookup(variable); path && is_utf8(*path)) {
        if (auto text = read_whole_file(*path); text && is_utf8(*text)) return std::move(*text);
    }
    return std::string(embedded);
}

std::string_view embedded_document(std::string_view file_name) noexcept {
    for (const auto& f : embedded::tables::files())
        if (f.name == file_name) return f.bytes;
    korvane_base::fatal("no embedded measured document named " + std::string(file_name));
}

}  // namespace piano_engine::measured
