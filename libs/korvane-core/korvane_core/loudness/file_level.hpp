#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_core::loudness {

// How an exported take is levelled: brought to a loudness with its peaks held by the limiter,
// turned up or down to a true peak of -1 dB, or left as the engine gave it.
class FileLevel {
public:
    enum class Kind : std::uint8_t { Lufs = 0, Peak = 1, EngineLevel = 2 };

    static constexpr FileLevel Lufs(double target) noexcept { return FileLevel(Kind::Lufs, target); }
    static constexpr FileLevel Peak() noexcept { return FileLevel(Kind::Peak, 0.0); }
    static constexpr FileLevel EngineLevel() noexcept { return FileLevel(Kind::EngineLevel, 0.0); }

    constexpr Kind kind() const noexcept { return kind_; }
    // The loudness target of a Lufs choice.
    constexpr double target() const noexcept { return target_; }

    // Levels the take in place as the choice says and returns the one-line report. Both
    // channels must have the same length.
    std::string apply(std::vector<float>& left, std::vector<float>& right, double rate) const;

    friend constexpr bool operator==(const FileLevel&, const FileLevel&) noexcept = default;

private:
    constexpr FileLevel(Kind kind, double target) noexcept : kind_(kind), target_(target) {}

    Kind kind_;
    double target_;
};

struct FileLevelChoice {
    FileLevel value;
    std::string_view label;
    std::string_view help;
};

inline constexpr std::array<FileLevelChoice, 5> FILE_LEVELS = {{
    {FileLevel::Lufs(-14.0), "-14 LUFS",
     "the first choice: the loudness Spotify, YouTube, Amazon and Tidal play at; the limiter holds the peaks"},
    {FileLevel::Lufs(-16.0), "-16 LUFS", "a little under it (Apple's level): the limiter has less to do"},
    {FileLevel::Lufs(-18.0), "-18 LUFS",
     "quieter still, with room for the loud passages, so the limiter seldom has anything to do"},
    {FileLevel::Peak(), "peak -1 dB",
     "as loud as it goes with nothing limited: every strike as played, but quieter than other music"},
    {FileLevel::EngineLevel(), "engine level", "nothing done: as the engine gives it (quiet, with much room over it)"},
}};

// How a rendered file ends: cut 8 s after the last note with a fade, or run until it has died.
enum class FileEnding : std::uint8_t { FadeOut = 0, RingOut = 1 };

struct FileEndingChoice {
    std::string_view label;
    FileEnding value;
    std::string_view help;
};

inline constexpr std::array<FileEndingChoice, 2> FILE_ENDINGS = {{
    {"fade out", FileEnding::FadeOut,
     "8 s after the last note the file is over; what still sounds fades out over the last 4 s"},
    {"ring out", FileEnding::RingOut, "the file runs until the sound has died by itself (two minutes at most)"},
}};

}  // namespace korvane_core::loudness
