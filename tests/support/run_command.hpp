#pragma once
#include <string>

namespace korvane_test {

// What a shell command printed on its standard output, or "failed: " and the command when it
// ended with an error. For driving ffmpeg and ffprobe, the tests' independent MP4 writer and reader.
std::string run_command(const std::string& command);

}  // namespace korvane_test
