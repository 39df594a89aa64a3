/*
 * Pins how an OSC message becomes a typed request, and how strum requests become MIDI events. The
 * first test sends address and argument lists through ask and compares whole Ask values, where
 * Nothing stands for a message that is unknown or doesn't fit. The second feeds Ask::Strum and
 * Ask::StrumOff values to strum_events, which keeps the sounding notes of a channel in the list it
 * is handed. Its calls build on each other, so their order matters.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/osc/ask.hpp"
#include "korvane_core/midi/art.hpp"

namespace {

using namespace korvane::osc;
using korvane_core::midi::Art;
using korvane_core::midi::EventKind;

// Both texts and arguments are taken by value and moved on, so the const table rows are copied and
// stay whole for the failure message.
Ask asked(std::string address, std::vector<Arg> args) { return ask(Message{false, 0, std::move(address), std::move(args)}); }

// The expected value for a refusal: ask reports an unknown address and unfit arguments alike, with
// no error text to tell them apart.
Ask none() { return Ask{Ask::Nothing{}}; }

TEST(OscAsk, AddressTable) {
    // A NaN can't be rounded to a key or channel, so it ends the leading numbers, while
    // /qx/channels steps over it and reads on.
    const float nan = std::nanf("");
    struct Case {
        const char* what;
        // Matched exactly, case included: /QX/ping and /qx/note_onn both come to nothing.
        std::string address;
        // Channels arrive counted from 1 and are stored from 0: 4 becomes 3, 0 is clamped to 1 and
        // so becomes 0, and 17 is clamped to 16 and becomes 15. Where a channel may be left out,
        // the result is channel 0; bend, keys, level and lead style refuse the message without it.
        std::vector<Arg> args;
        // Articulation times come in seconds and are held in milliseconds up to 65535: 0.25 gives
        // 250, and 99 would be 99000, so it gives 65535. An articulation name that is unknown or
        // absent falls back to pluck instead of refusing the note.
        Ask expected;
    };
    // The strum row shows several rules at once: style 5 is clamped to 2, and of the notes 64, 60,
    // 64, 200 and -3 the last two are dropped as outside 0 to 127, the repeat goes, and the rest
    // is sorted to 60, 64. If no note survives, as with 128 alone, nothing is asked. The flags
    // differ: /qx/limiting takes 2 as on and 0.2, which rounds to 0, as off, while the preset flag
    // is set by 1 and not by 2.
    const Case cases[] = {
        {"note on, key rounded", "/qx/note_on", {Float{60.6f}, Int{100}}, {Ask::Midi{0, 0x90, 61, 100}}},
        {"note on needs two numbers", "/qx/note_on", {Int{60}}, none()},
        {"note on, channel 0 clamps to 1", "/qx/note_on", {Int{60}, Int{100}, Int{0}}, {Ask::Midi{0, 0x90, 60, 100}}},
        {"note on, channel 17 clamps to 16", "/qx/note_on", {Int{60}, Int{100}, Int{17}}, {Ask::Midi{15, 0x90, 60, 100}}},
        {"a text ends the leading numbers", "/qx/note_on", {Int{60}, Int{100}, Str{"x"}, Int{5}}, {Ask::Midi{0, 0x90, 60, 100}}},
        {"a NaN ends them too", "/qx/note_on", {Int{60}, Float{nan}, Int{5}}, none()},
        {"key and velocity clamp", "/qx/note_on", {Int{-4}, Int{300}, Int{3}}, {Ask::Midi{2, 0x90, 0, 127}}},
        {"half away from zero", "/qx/note_on", {Float{59.5f}, Float{-0.5f}}, {Ask::Midi{0, 0x90, 60, 0}}},
        {"note off", "/qx/note_off", {Int{60}}, {Ask::Midi{0, 0x80, 60, 0}}},
        {"note off with channel", "/qx/note_off", {Int{60}, Int{4}}, {Ask::Midi{3, 0x80, 60, 0}}},
        {"note off needs a key", "/qx/note_off", {}, none()},
        {"cc", "/qx/cc", {Int{64}, Int{127}, Int{1}}, {Ask::Midi{0, 0xB0, 64, 127}}},
        {"note with articulation", "/qx/note_art", {Int{60}, Int{90}, Int{2}, Str{"slide"}, Int{62}, Float{0.25f}},
         {Ask::Events{1, {EventKind::Articulation(60, 62, Art::slide, 250), EventKind::NoteOn(60, 90)}}}},
        {"articulation: unknown name, few numbers", "/qx/note_art", {Int{60}, Int{200}, Str{"wobble"}},
         {Ask::Events{0, {EventKind::Articulation(60, 0, Art::pluck, 0), EventKind::NoteOn(60, 127)}}}},
        {"articulation: values clamp", "/qx/note_art", {Int{60}, Int{90}, Int{1}, Int{500}, Int{99}},
         {Ask::Events{0, {EventKind::Articulation(60, 127, Art::pluck, 65535), EventKind::NoteOn(60, 90)}}}},
        {"articulation needs velocity 1", "/qx/note_art", {Int{60}, Int{0}}, none()},
        {"bend clamps its cents", "/qx/note_bend", {Int{64}, Int{3}, Int{-5000}}, {Ask::Events{2, {EventKind::Bend(64, -1200)}}}},
        {"bend needs three numbers", "/qx/note_bend", {Int{64}, Int{3}}, none()},
        {"strum", "/qx/strum", {Int{1}, Int{1}, Int{100}, Int{5}, Int{64}, Int{60}, Int{64}, Int{200}, Int{-3}},
         {Ask::Strum{0, true, 100, 2, {60, 64}}}},
        {"strum up, no style", "/qx/strum", {Int{2}, Int{0}, Int{300}}, none()},
        {"strum without notes", "/qx/strum", {Int{2}, Int{0}, Int{30}, Int{1}, Int{128}}, none()},
        {"strum with velocity 0", "/qx/strum", {Int{2}, Int{0}, Int{0}, Int{1}, Int{60}}, none()},
        {"strum off", "/qx/strum_off", {Int{3}}, {Ask::StrumOff{2}}},
        {"strum off alone", "/qx/strum_off", {}, {Ask::StrumOff{0}}},
        {"all notes off", "/qx/all_notes_off", {Int{1}}, {Ask::AllNotesOff{}}},
        {"ping", "/qx/ping", {Str{"x"}}, {Ask::Ping{}}},
        {"limiting", "/qx/limiting", {Float{0.2f}}, {Ask::Limiting{false}}},
        {"limiting on", "/qx/limiting", {Int{2}}, {Ask::Limiting{true}}},
        {"limiting needs a number", "/qx/limiting", {}, none()},
        {"make video", "/qx/make_video", {Str{"a.mid"}, Int{1}}, {Ask::MakeVideo{{Str{"a.mid"}, Int{1}}}}},
        {"make video needs a text", "/qx/make_video", {Int{1}}, none()},
        {"cancel video", "/qx/cancel_video", {}, {Ask::CancelVideo{}}},
        {"picture colour", "/qx/picture_color", {Str{"p.png"}}, {Ask::PictureColor{{Str{"p.png"}}}}},
        {"render", "/qx/render", {Str{"a"}, Str{"b"}, Int{3}}, {Ask::Render{{Str{"a"}, Str{"b"}, Int{3}}}}},
        {"render with one text only", "/qx/render", {Str{"a"}}, none()},
        {"render band", "/qx/render_band", {Str{"a"}}, {Ask::RenderBand{{Str{"a"}}}}},
        {"channels skip texts", "/qx/channels", {Int{1}, Str{"x"}, Float{2.5f}, Float{nan}}, {Ask::Channels{{1, 3}}}},
        {"channels may be empty", "/qx/channels", {}, {Ask::Channels{}}},
        {"space", "/qx/space", {Str{"Studio"}}, {Ask::Space{"Studio"}}},
        {"space needs a text first", "/qx/space", {Int{1}, Str{"Studio"}}, none()},
        {"presets list slot 0", "/qx/presets", {}, {Ask::Preset{std::nullopt, false, 0}}},
        {"presets list slot clamps", "/qx/presets", {Int{99}}, {Ask::Preset{std::nullopt, false, 16}}},
        {"preset with slot and flag", "/qx/preset", {Str{"Warm"}, Int{3}, Int{1}}, {Ask::Preset{"Warm", true, 3}}},
        {"preset clamps and flag 2", "/qx/preset", {Str{"Warm"}, Int{20}, Int{2}}, {Ask::Preset{"Warm", false, 16}}},
        {"preset alone", "/qx/preset", {Str{"Warm"}}, {Ask::Preset{"Warm", false, 0}}},
        {"keys", "/qx/keys", {Int{1}, Int{2}}, {Ask::Events{1, {EventKind::Keys(1)}}}},
        {"keys needs a channel", "/qx/keys", {Int{1}}, none()},
        {"lead style folk plays as country", "/qx/lead_style", {Int{1}, Str{"  FoLk \t"}}, {Ask::Events{0, {EventKind::LeadStyle(4)}}}},
        {"lead style blues", "/qx/lead_style", {Int{5}, Str{"blues"}}, {Ask::Events{4, {EventKind::LeadStyle(2)}}}},
        {"unknown lead style", "/qx/lead_style", {Int{1}, Str{"jazz"}}, none()},
        {"level clamps", "/qx/level", {Int{-80}, Int{2}}, {Ask::Level{1, -60.0f}}},
        {"level not rounded", "/qx/level", {Float{3.7f}, Int{2}}, {Ask::Level{1, 3.7f}}},
        {"level needs its channel", "/qx/level", {Float{3.7f}}, none()},
        {"stop is nothing", "/qx/stop", {}, none()},
        {"case matters", "/QX/ping", {}, none()},
        {"unknown", "/qx/note_onn", {Int{60}, Int{100}}, none()},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the row's label tells which one
    // failed.
    for (const auto& c : cases) EXPECT_EQ(asked(c.address, c.args), c.expected) << c.what;
}

TEST(OscAsk, StrumsOnTwoChannelsReleaseTheirOwnNotes) {
    // One note list per channel, empty at first. strum_events both reads and rewrites the list it
    // is given, so the caller must pick the one that belongs to the request's channel.
    StrumNotes notes;
    const Ask::Strum a{0, true, 100, 2, {60, 64}};
    const Ask::Strum b{1, false, 70, 0, {40}};
    // The Strum event carries the style, the number of notes and the direction flag, here 2, 2 and
    // 1, and comes ahead of its notes. With an empty list there is nothing to release first.
    EXPECT_EQ(strum_events(notes[0], a),
              (std::vector<EventKind>{EventKind::Strum(2, 2, 1), EventKind::NoteOn(60, 100), EventKind::NoteOn(64, 100)}));
    EXPECT_EQ(strum_events(notes[1], b), (std::vector<EventKind>{EventKind::Strum(0, 1, 0), EventKind::NoteOn(40, 70)}));
    // A new strum first releases what the last one on this channel left sounding, 60 and 64,
    // before its own events; otherwise those notes would hang.
    EXPECT_EQ(strum_events(notes[0], Ask::Strum{0, false, 90, 1, {67}}),
              (std::vector<EventKind>{EventKind::NoteOff(60), EventKind::NoteOff(64), EventKind::Strum(1, 1, 0),
                                      EventKind::NoteOn(67, 90)}));
    EXPECT_EQ(strum_events(notes[1], Ask::StrumOff{1}), (std::vector<EventKind>{EventKind::NoteOff(40), EventKind::StrumOff()}));
    // The list was emptied by the first release, so a repeated one sends no second NoteOff, yet
    // still sends StrumOff.
    EXPECT_EQ(strum_events(notes[1], Ask::StrumOff{1}), (std::vector<EventKind>{EventKind::StrumOff()}));
    // Channel 1's releases must leave channel 0's list alone: 67 is still remembered for its next
    // release.
    EXPECT_EQ(notes[0], (std::vector<std::uint8_t>{67}));
}

}  // namespace
