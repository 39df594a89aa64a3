#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// How hard the piano engine works on each note. The plucked-string engine has one quality and
// ignores this. Constant data and pure functions; safe on any thread.
namespace korvane {

enum class Quality : std::uint8_t { Draft = 0, Regular = 1, Final = 2 };

// The words the command lines and reports use, in the order of the levels.
inline constexpr std::array<std::string_view, 3> QUALITY_WORDS = {"draft", "regular", "final"};

std::string_view word(Quality quality) noexcept;

// Exactly one of QUALITY_WORDS (case matters: "Final" is no quality); nothing otherwise.
std::optional<Quality> quality_from_word(std::string_view text) noexcept;

}  // namespace korvane
