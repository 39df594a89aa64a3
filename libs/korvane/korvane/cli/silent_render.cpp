/*
 * Builds the sentence that explains a silent render from two 16-bit channel masks. note_channels
 * folds the events into such a mask, and silent_render_text words both masks through
 * channels_text, except that a full listening mask gets a phrase of its own.
 */
#include "korvane/cli/silent_render.hpp"

#include <vector>

#include <fmt/format.h>

namespace korvane {
namespace {

// "channel 3", "channels 1 and 2", "channels 1, 2 and 10"; counted from 1 as a musician does.
std::string channels_text(std::uint16_t channels) {
    std::vector<int> numbers;
    for (int c = 0; c < 16; ++c)
        if ((channels >> c) & 1u) numbers.push_back(c + 1);
    if (numbers.empty()) return "no channel";
    if (numbers.size() == 1) return fmt::format("channel {}", numbers[0]);
    // The last number leaves the list before the join, so commas fall only between the others:
    // mask 0x0203 gives "channels 1, 2 and 10".
    const int last = numbers.back();
    numbers.pop_back();
    return fmt::format("channels {} and {}", fmt::join(numbers, ", "), last);
}

}  // namespace

std::uint16_t note_channels(std::span<const korvane_core::midi::Event> events) noexcept {
    std::uint16_t channels = 0;
    for (const auto& e : events) {
        // Masking with 15 keeps the shift inside the 16-bit result.
        if (e.kind.tag() == korvane_core::midi::EventKind::Tag::NoteOn) channels |= static_cast<std::uint16_t>(1u << (e.channel & 15));
    }
    return channels;
}

std::string silent_render_text(std::uint16_t playing, std::uint16_t listening) {
    const std::string heard = listening == 0xFFFF ? std::string("the sound listens on every channel")
                                                  : "the sound's layers listen on " + channels_text(listening);
    return fmt::format("the render is silent throughout: the file plays on MIDI {}, and {}", channels_text(playing), heard);
}

}  // namespace korvane
