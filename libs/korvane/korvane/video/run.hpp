#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "korvane/video/video_args.hpp"

namespace korvane::video {

// The tool's video subcommand: checks the options in order (theme, MIDI file, picture look and
// position, note colour, output, sound), so a bad one ends the command before any file is
// touched; then makes the video on the calling thread, moves it to `--output` when one is given
// and prints one line about it on standard output. Gives the sentence for "error: …" on failure.
// Blocks for as long as the video takes; allocates freely.
std::expected<void, std::string> run(const VideoArgs& args);

// Gives the finished video at `made` the name `output` (`typed` is that name as the user wrote
// it, for messages), both in one folder, reached as every output's folder is, never replacing a
// file there: one that appeared while the video was made
// is kept, and the video stays at `made`, which the error names. Gives the saved path.
std::expected<std::filesystem::path, std::string> save_as(const std::filesystem::path& made,
                                                          const std::filesystem::path& output,
                                                          const std::filesystem::path& typed);

}  // namespace korvane::video
