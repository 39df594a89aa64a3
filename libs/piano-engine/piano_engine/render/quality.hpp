#pragma once
#include <cstdint>
#include <string_view>

namespace piano_engine::render {

// How much work the piano engine spends per note; chosen by the sound set-up and fixed for an
// engine's life.
enum class QualityLevel : std::uint8_t { Draft = 0, Regular = 1, Final = 2 };

// "Draft", "Regular" or "Final": the text form that enters cache keys.
std::string_view name(QualityLevel q) noexcept;

}  // namespace piano_engine::render
