#pragma once

namespace korvane {

// The sample format of a written audio file, in the order the command line lists them.
enum class Format { f32, s24, s16 };

inline constexpr unsigned bits_of(Format f) noexcept {
    return f == Format::f32 ? 32 : f == Format::s24 ? 24 : 16;
}

}  // namespace korvane
