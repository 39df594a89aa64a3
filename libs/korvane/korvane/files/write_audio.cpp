/*
 * Picks the container for a stereo take from the file name alone and passes the take to the FLAC
 * or WAV writer. Both overloads choose alike; they differ only in who makes and commits the file.
 */
#include "korvane/files/write_audio.hpp"

#include <array>
#include <span>

#include "korvane/files/wav_writer.hpp"
#include "korvane/files/write_flac.hpp"

namespace korvane {

bool is_flac_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // A dot at position 0 marks a hidden file rather than an extension, so ".flac" is turned down
    // here.
    if (name.empty() || name == ".." || dot == std::string::npos || dot == 0) return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (ext.size() != 4) return false;
    constexpr std::string_view flac = "flac";
    for (std::size_t i = 0; i < 4; ++i) {
        // Folds only ASCII capitals, so the result does not depend on the locale.
        const char c = ext[i] >= 'A' && ext[i] <= 'Z' ? static_cast<char>(ext[i] - 'A' + 'a') : ext[i];
        if (c != flac[i]) return false;
    }
    return true;
}

std::expected<void, std::string> write_audio(const std::filesystem::path& path, const korvane_core::render::Rendered& take,
                                             Format format) {
    if (is_flac_name(path)) return write_flac(path, take, format == Format::s16 ? 16 : 24);
    // Views of the take's own samples, left first, which is the order they are interleaved in.
    const std::array<std::span<const float>, 2> channels = {take.left, take.right};
    return wav::write(path, channels, take.rate, format);
}

std::expected<void, std::string> write_audio(korvane_base::AtomicFile& file, const std::filesystem::path& path,
                                             const korvane_core::render::Rendered& take, Format format) {
    if (is_flac_name(path)) return write_flac(file, take, format == Format::s16 ? 16 : 24);
    const std::array<std::span<const float>, 2> channels = {take.left, take.right};
    return wav::write(file, channels, take.rate, format);
}

}  // namespace korvane
