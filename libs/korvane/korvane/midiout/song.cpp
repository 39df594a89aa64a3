/*
 * Turns a MIDI file into the flat list of messages that a Follower walks. load reads and parses
 * the file, then from_events rewrites the events it keeps as raw bytes with their times. Nothing
 * is sorted here: the Follower's binary search and forward walk rely on the events arriving in
 * time order.
 */
#include "korvane/midiout/song.hpp"

#include <algorithm>

#include "korvane_base/quoted_text.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/midi/parse.hpp"

namespace korvane::midiout {

using Tag = korvane_core::midi::EventKind::Tag;

Song Song::from_events(std::span<const korvane_core::midi::Event> events) {
    Song song;
    for (const auto& e : events) {
        const auto ch = static_cast<std::uint8_t>(e.channel & 0x0F);
        const auto& k = e.kind;
        Message m{};
        switch (k.tag()) {
            case Tag::NoteOn:
                // A note-on with velocity 0 would mean note-off to the receiver, so 0 becomes 1;
                // 200 would become 127.
                m = {static_cast<std::uint8_t>(0x90 | ch), k.key(), std::clamp<std::uint8_t>(k.velocity(), 1, 127)};
                break;
            case Tag::NoteOff:
                m = {static_cast<std::uint8_t>(0x80 | ch), k.key(), 0};
                break;
            case Tag::Sustain:
                // Controllers 64, 66 and 67 must agree with is_pedal in follower.cpp, or a pedal
                // would not be restored after a seek.
                m = {static_cast<std::uint8_t>(0xB0 | ch), 64, k.value()};
                break;
            case Tag::Sostenuto:
                m = {static_cast<std::uint8_t>(0xB0 | ch), 66, k.value()};
                break;
            case Tag::Soft:
                m = {static_cast<std::uint8_t>(0xB0 | ch), 67, k.value()};
                break;
            default:
                // Goes on to the next event, so no all-zero message is stored.
                continue;
        }
        song.events.push_back({e.time, m});
    }
    return song;
}

std::expected<Song, std::string> Song::load(const std::filesystem::path& path, korvane_base::Pipes pipes) {
    const auto bytes = korvane_base::read_document(path, korvane_base::LARGEST_DOCUMENT, pipes);
    const auto named = korvane_base::quoted_text(path.native());
    if (!bytes) return std::unexpected(named + ": " + bytes.error());
    const auto parsed = korvane_core::midi::parse(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!parsed) return std::unexpected(named + ": " + parsed.error());
    return from_events(parsed->events);
}

}  // namespace korvane::midiout
