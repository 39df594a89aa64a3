#include "korvane_core/audio/decode.hpp"

#include <cstring>

#include <fmt/format.h>

#include "korvane_base/quoted_text.hpp"
#include "korvane_base/read_file.hpp"

namespace korvane_core::audio {

std::expected<Decoded, std::string> decode_image(std::span<std::byte> bytes) {
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "fLaC", 4) == 0) {
        auto first = flac(bytes);
        if (first) return first;
        // A stream whose STREAMINFO declares different minimum and maximum block sizes gets a
        // second try declaring a fixed block size, as the FLAC writer makes its files.
        if (bytes.size() >= 13 && (std::to_integer<unsigned>(bytes[4]) & 0x7F) == 0 &&
            (bytes[8] != bytes[10] || bytes[9] != bytes[11])) {
            bytes[8] = bytes[10];
            bytes[9] = bytes[11];
            if (auto second = flac(bytes)) return second;
        }
        return first;
    }
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "RIFF", 4) == 0) return wav(bytes);
    return std::unexpected(std::string("neither a FLAC nor a WAV file"));
}

std::expected<Decoded, std::string> decode(const std::filesystem::path& path) {
    auto image = korvane_base::read_document(path, korvane_base::LARGEST_AUDIO_FILE);
    auto result = image ? decode_image(std::as_writable_bytes(std::span(image->data(), image->size())))
                        : std::unexpected(std::move(image.error()));
    if (!result) return std::unexpected(fmt::format("{}: {}", korvane_base::quoted_text(path.native()), result.error()));
    return result;
}

}  // namespace korvane_core::audio
