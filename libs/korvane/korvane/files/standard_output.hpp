#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The tool's results on its standard output: listings, measurements, the saved video's line, the
// help. A result that did not reach the output is a failure of the command, never a silent
// success (a full disk, a closed output, a reader that went away). Called on the main thread;
// the first failure is kept for the whole process.
namespace korvane {

// Writes `text` whole and flushes it. On failure gives the system's text of it ("No space left on
// device (os error 28)"); after a failure nothing more is written, so what a reader got ends
// with the last whole text, and every later call fails with the first failure's text.
std::expected<void, std::string> print_result(std::string_view text);

// Flushes the standard output and gives the system's text of the first failure to write it in
// this process, by `print_result` or by any other write through the C library's stream; nothing
// when all went out.
std::optional<std::string> unwritten_results();

// "cannot write the standard output: {why}", the failure the tool reports for it.
std::string cannot_write_output(std::string_view why);

}  // namespace korvane
