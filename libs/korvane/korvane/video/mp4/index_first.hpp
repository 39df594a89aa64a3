#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace korvane::video::mp4 {

// Copies the MP4 file at `source` to `destination` with its index (the `moov` box) in front of
// the media data (`mdat`) and every chunk offset inside the index moved to match, so that a
// player can start before the whole file has arrived. A file already in that order is copied
// box by box unchanged; bytes after the last whole box are left out. The media data is
// streamed through 8 KiB pieces and never held in memory; only the index is read whole.
// Errors: a short lower-case phrase about the file ("a damaged box", "no index in the video",
// "no pictures in the video", "a damaged index", "the video is too large for its index", "the
// video has an edit list") or the system's error text of a failed step. The destination is
// created, exclusively and never through a link (an existing one fails with EEXIST's text), only
// once the index has been checked, so a refused file leaves none; a failure while writing leaves
// a partial destination for the caller to remove. Runs on the calling thread.
std::expected<void, std::string> index_first(const std::filesystem::path& source,
                                             const std::filesystem::path& destination);

// Adds `amount` to every chunk offset (`stco`, `co64`) in the index box `index` (header
// included), looking only inside `moov`, `trak`, `mdia`, `minf` and `stbl`. Sets `edit_list`
// when an `edts` or `elst` box is met there. Fails with "a damaged index" or "the video is too
// large for its index"; the index may then be partly shifted.
std::expected<void, std::string> shift(std::span<std::uint8_t> index, std::uint64_t amount, bool& edit_list);

}  // namespace korvane::video::mp4
