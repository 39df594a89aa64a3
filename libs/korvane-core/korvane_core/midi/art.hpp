#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane_core::midi {

// How the next note on a key is played (a string articulation), as one byte. Any byte value can
// arrive from outside; the named codes are the ones the engines know.
struct Art {
    enum Code : std::uint8_t {
        pluck = 0,
        palm_mute = 1,
        dead = 2,
        hammer_on = 3,
        pull_off = 4,
        slide = 5,
        slide_in = 6,
        bend = 7,
        vibrato = 8,
        vibrato_grow = 9,
        harmonic = 10,
        slap = 11,
        pop = 12,
        bend_vibrato = 13,
        bend_release = 14,
        prebend = 15,
        bend_slow = 16,
        vibrato_wide = 17,
        slide_out = 18,
        trill = 19,
        bend_auto = 20,
        vibrato_auto = 21,
        slide_auto = 22,
        slide_in_auto = 23,
    };

    std::uint8_t code = pluck;

    constexpr Art() noexcept = default;
    constexpr Art(Code c) noexcept : code(c) {}
    explicit constexpr Art(std::uint8_t raw) noexcept : code(raw) {}

    // The code whose name equals the text exactly (case-sensitive, no trimming).
    static std::optional<Art> from_name(std::string_view name) noexcept;

    friend constexpr bool operator==(const Art&, const Art&) noexcept = default;
};

struct ArtName {
    Art::Code code;
    std::string_view name;
};

// The articulation names, in code order.
inline constexpr std::array<ArtName, 24> ART_NAMES{{
    {Art::pluck, "pluck"},
    {Art::palm_mute, "palm_mute"},
    {Art::dead, "dead"},
    {Art::hammer_on, "hammer_on"},
    {Art::pull_off, "pull_off"},
    {Art::slide, "slide"},
    {Art::slide_in, "slide_in"},
    {Art::bend, "bend"},
    {Art::vibrato, "vibrato"},
    {Art::vibrato_grow, "vibrato_grow"},
    {Art::harmonic, "harmonic"},
    {Art::slap, "slap"},
    {Art::pop, "pop"},
    {Art::bend_vibrato, "bend_vibrato"},
    {Art::bend_release, "bend_release"},
    {Art::prebend, "prebend"},
    {Art::bend_slow, "bend_slow"},
    {Art::vibrato_wide, "vibrato_wide"},
    {Art::slide_out, "slide_out"},
    {Art::trill, "trill"},
    {Art::bend_auto, "bend_auto"},
    {Art::vibrato_auto, "vibrato_auto"},
    {Art::slide_auto, "slide_auto"},
    {Art::slide_in_auto, "slide_in_auto"},
}};

}  // namespace korvane_core::midi
