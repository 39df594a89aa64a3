#pragma once
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace orvik::circuit::diag {

// Writes developer diagnostics to the standard error stream. A closed or failing stream is
// ignored, and a broken pipe raises no SIGPIPE: a plug-in inside a host or a desktop program
// without a console must never be stopped by its own trace.
void write_stderr(std::string_view text) noexcept;

// Builds one diagnostic in a fixed buffer and hands it to write_stderr, in pieces when it is
// long. It allocates nothing, so a dump from the audio thread costs only the write itself.
class Writer {
public:
    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() { flush(); }

    Writer& text(std::string_view s) noexcept;
    // x in exponent notation with three decimals ("2.000e-06").
    Writer& exponent3(double x) noexcept;
    // "[a, b, c]" with every element rounded to three decimals, half away from zero.
    Writer& rounded_list(std::span<const double> values) noexcept;
    // "[a, b, c]" with every element in the shortest form that reads back exactly.
    Writer& full_list(std::span<const double> values) noexcept;
    void flush() noexcept;

private:
    std::array<char, 2048> buf_{};
    std::size_t used_ = 0;
};

}  // namespace orvik::circuit::diag
