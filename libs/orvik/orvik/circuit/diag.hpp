#pragma once
#include <span>
#include <string>
#include <string_view>

namespace orvik::circuit::diag {

// Writes developer diagnostics to the standard error stream. A closed or failing stream is
// ignored, and a broken pipe raises no SIGPIPE: a plug-in inside a host or a desktop program
// without a console must never be stopped by its own trace.
void write_stderr(std::string_view text) noexcept;

// "[a, b, c]" with every element rounded to three decimals, half away from zero.
std::string rounded_list(std::span<const double> values);

// "[a, b, c]" with every element in its full precision.
std::string full_list(std::span<const double> values);

}  // namespace orvik::circuit::diag
