#pragma once
#include <expected>
#include <filesystem>

namespace korvane {

// Gives the file at `from` the name `to` without ever replacing a file there, as
// `korvane_base::rename_without_replacing` does. EEXIST when `to` is taken; otherwise the errno of
// the failed step. Jobs that may pick the same name for a new file (recordings, renders, videos)
// finish with it and take the next name on EEXIST. Blocking file calls, off the audio thread.
std::expected<void, int> rename_new(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace korvane
