#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvane_base/read_file.hpp"

// Reading audio files for measuring and comparing: a WAV or FLAC file becomes interleaved stereo
// 32-bit floats (full scale 1.0 for integer sources, floats as stored) at the file's own rate.
// A file is read in pieces and handed on block by block, so it is held at most once, as the
// samples its caller keeps; its format is told from its first bytes, so a file that is no audio
// is refused before the rest is read. Plain functions with no state of their own. Callers run
// them on the thread that loads files or the tool's thread: they read files and allocate.
namespace korvane_core::audio {

// What a file's header promises before its samples come.
struct Stated {
    std::uint32_t rate = 0;    // Hz, as the file states it
    std::uint64_t frames = 0;  // stereo frames to come; 0 when the header does not say
    // True when `frames` is bounded by the file's own size (a WAV file's data); false when it is
    // a claim the stream may not keep (a FLAC stream's total), so storage sized on it must be
    // ready for fewer frames or more.
    bool exact = false;
};

// Where a file's samples go as they are decoded. A reason returned by either call stops the
// reading, and the file is refused with it. An allocation that fails inside either call refuses
// the file as TOO_LONG.
class Sink {
public:
    virtual ~Sink() = default;
    // Once, before any samples.
    virtual std::optional<std::string> begin(const Stated& stated) = 0;
    // The next interleaved stereo frames, in file order, a few thousand at a time.
    virtual std::optional<std::string> take(std::span<const float> stereo) = 0;
};

// The reason for samples the memory the system gives cannot hold.
inline constexpr std::string_view TOO_LONG = "it is too long to hold in memory";

// Reads the file at `path` into `sink`; or "{path}: {reason}" (the checked open's reasons, the
// readers' and the sink's). A file that is neither FLAC nor WAV is refused after its first four
// bytes. With `Pipes::read` a pipe is read too, once, as it comes, within the same bound as a
// file: a WAV stream in pieces, as a file is; a FLAC stream, which its reader may need twice,
// whole into memory first.
std::expected<void, std::string> decode_into(const std::filesystem::path& path, Sink& sink,
                                             korvane_base::Pipes pipes = korvane_base::Pipes::refused);

// The same for a file's whole image already in memory; the reason comes without a path.
std::expected<void, std::string> decode_image_into(std::span<const std::byte> bytes, Sink& sink);

struct Decoded {
    std::vector<float> samples;  // left, right, left, right, ...
    std::uint32_t rate = 0;      // Hz, as the file states it
};

// The whole file as one array (held once), or "{path}: {reason}".
std::expected<Decoded, std::string> decode(const std::filesystem::path& path);

// The same from a whole image in memory; the reason comes without the path.
std::expected<Decoded, std::string> decode_image(std::span<const std::byte> bytes);

// Room for `n` more entries of `v` as a header states them: an exact count that cannot be held
// throws (and refuses the file as TOO_LONG inside a sink); a claimed one that cannot is left to
// grow as the samples come. The room is advised onto large pages.
void reserve_stated(std::vector<float>& v, std::uint64_t n, bool exact);

}  // namespace korvane_core::audio
