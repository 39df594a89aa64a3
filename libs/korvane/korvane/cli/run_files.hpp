#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "korvane/cli/outcome.hpp"
#include "korvane_base/atomic_file.hpp"

// The files one run of a command writes, put in place together: when one of them cannot be
// written, none of the others replaces what was there. Called by the render command on its own
// thread once every file's content is ready; blocking file calls; allocates the files' buffers.
namespace korvane {

// One file of a run: where it goes, what its refusal calls it (the "report " of "cannot write
// report {}: {}"; empty for the audio), and what writes its whole content into the open file.
struct RunFile {
    std::filesystem::path path;
    std::string_view kind;
    std::function<std::expected<void, std::string>(korvane_base::AtomicFile&)> write;
};

// "cannot write {kind}{path}: {why}", the path quoted as every path in a message is (cut in the
// middle when long).
std::string cannot_write(std::string_view kind, const std::filesystem::path& path, std::string_view why);

// Opens every file, writes the ones that replace a file (into their temporaries) before the ones
// written in place (pipes, devices, this process's own descriptors), then renames the temporaries
// over their targets in the order given. Any failure before the renames removes every temporary,
// so every file that was there stays as it was; it ends with status 2 and the failed file's
// `cannot_write`. What cannot be taken back: bytes already sent into a stream (one written in
// place before another stream failed), and a rename done before a later one failed.
std::expected<void, CommandFailure> write_together(std::span<const RunFile> files);

}  // namespace korvane
