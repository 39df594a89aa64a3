/*
 * Turns one decoded OSC message into an `Ask`, a plain value saying what to do, without doing it.
 * `ask` looks the address up in a fixed table, works out the leading numbers of the arguments once
 * and hands both to the rule found there. The rule checks that enough arguments of the right type
 * came, limits the numbers to their ranges and builds the answer, or gives `Nothing`. The two
 * `strum_events` are the later step: they turn a strum or its end into event kinds, and read and
 * update the list of sounding notes that the caller keeps for that channel.
 */
#include "korvane/osc/ask.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "korvane/text/white_space.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_core/midi/art.hpp"

namespace korvane::osc {

using korvane_core::midi::Art;
using korvane_core::midi::EventKind;

std::optional<double> number_of(const Arg& a) noexcept {
    if (const auto* i = std::get_if<Int>(&a)) return static_cast<double>(i->value);
    // Infinities and NaN count as no number, so the rounding and clamping that follow meet only
    // finite values.
    if (const auto* f = std::get_if<Float>(&a); f && std::isfinite(f->value)) return static_cast<double>(f->value);
    return std::nullopt;
}

namespace {

// Rounded half away from zero, saturating.
std::int64_t rounded(double x) noexcept { return korvane_base::saturating_cast<std::int64_t>(std::round(x)); }

// The leading numbers of `args` from `from` on, rounded: they end at the first argument that is
// not an `Int` or a finite `Float`.
std::vector<std::int64_t> leading(const std::vector<Arg>& args, std::size_t from = 0) {
    std::vector<std::int64_t> n;
    for (std::size_t i = from; i < args.size(); ++i) {
        const auto v = number_of(args[i]);
        // Stopping instead of skipping keeps positions true: n[i] is always argument from + i. The
        // arguments 60, 99.5, "x", 3 give {60, 100}.
        if (!v) break;
        n.push_back(rounded(*v));
    }
    return n;
}

// Out of range values go to the nearest end: 200 becomes 127, -5 becomes 0.
std::uint8_t key(std::int64_t x) noexcept { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(x, 0, 127)); }
// From 1 to 16 on the wire to 0 to 15 inside: 3 gives 2, 0 gives 0, 20 gives 15. The result can
// therefore index 16 channels or be added to a status byte without touching its upper four bits.
std::uint8_t ch(std::int64_t x) noexcept { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(x, 1, 16) - 1); }
// The channel in position `at` of the leading numbers, or channel 0 when they are fewer.
std::uint8_t ch_at(const std::vector<std::int64_t>& n, std::size_t at) noexcept { return n.size() > at ? ch(n[at]) : 0; }

// Null both when the arguments are too few and when the one at `at` is not a text, so one test
// covers both.
const Str* str_at(const std::vector<Arg>& args, std::size_t at) noexcept {
    return at < args.size() ? std::get_if<Str>(&args[at]) : nullptr;
}

Ask nothing() { return Ask{Ask::Nothing{}}; }

// The first `need` numbers are the data bytes and the optional channel follows them. "/qx/note_on"
// with 60, 100, 3 gives channel 2 and data 60, 100; "/qx/note_off" with 60, 3 gives channel 2 and
// data 60, 0, since its second number is the channel and not a velocity.
Ask midi(const std::vector<std::int64_t>& n, std::size_t need, std::uint8_t status, std::size_t channel_at) {
    if (n.size() < need) return nothing();
    const std::uint8_t d2 = need >= 2 ? key(n[1]) : 0;
    return Ask{Ask::Midi{ch_at(n, channel_at), status, key(n[0]), d2}};
}

Ask note_art(const Message& m, const std::vector<std::int64_t>& n) {
    // A velocity below 1 asks for nothing here, whereas "/qx/note_on" lets 0 through as a data
    // byte.
    if (n.size() < 2 || n[1] < 1) return nothing();
    // Every number wherever it stands, texts skipped; the 4th and 5th shape the articulation.
    std::vector<double> all;
    // The first text, wherever it stands, names the articulation. With 60, 100, 1, "x", 5, 0.25
    // the leading numbers stop at 1, but `all` goes on: its 4th number, 5, is the amount and its
    // 5th, 0.25, the time.
    const Str* name = nullptr;
    for (const Arg& a : m.args) {
        if (const auto v = number_of(a)) all.push_back(*v);
        if (!name) name = std::get_if<Str>(&a);
    }
    // A missing or unknown name does not stop the note: it is played with the default `Art`.
    const auto art = name ? Art::from_name(name->value) : std::nullopt;
    const auto amount = all.size() >= 4 ? std::clamp<std::int64_t>(rounded(all[3]), 0, 127) : 0;
    // Scaled before rounding, so 0.25 becomes 250 and not 0; the upper limit is what sixteen bits
    // hold.
    const auto time = all.size() >= 5 ? std::clamp<std::int64_t>(rounded(all[4] * 1000.0), 0, 65535) : 0;
    const std::uint8_t k = key(n[0]);
    return Ask{Ask::Events{ch_at(n, 2),
                           {EventKind::Articulation(k, static_cast<std::uint8_t>(amount), art.value_or(Art{}),
                                                    static_cast<std::uint16_t>(time)),
                            EventKind::NoteOn(k, static_cast<std::uint8_t>(std::min<std::int64_t>(n[1], 127)))}}};
}

// The numbers are channel, direction, velocity, style, then the notes: 1, 1, 90, 0, 64, 60, 64
// gives channel 0, down, velocity 90, style 0 and the notes {60, 64}.
Ask strum(const std::vector<std::int64_t>& n) {
    if (n.size() < 3 || n[2] < 1) return nothing();
    std::vector<std::uint8_t> notes;
    // Notes out of range are left out and not clamped, as clamping would sound a note nobody asked
    // for.
    for (std::size_t i = 4; i < n.size(); ++i)
        if (n[i] >= 0 && n[i] <= 127) notes.push_back(static_cast<std::uint8_t>(n[i]));
    // `unique` removes only neighbouring repeats, so the notes must be sorted first.
    std::sort(notes.begin(), notes.end());
    notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
    if (notes.empty()) return nothing();
    const auto style = n.size() > 3 ? std::clamp<std::int64_t>(n[3], 0, 2) : 0;
    return Ask{Ask::Strum{ch(n[0]), n[1] != 0, static_cast<std::uint8_t>(std::min<std::int64_t>(n[2], 127)),
                          static_cast<std::uint8_t>(style), std::move(notes)}};
}

std::optional<std::uint8_t> lead_style(std::string_view text) {
    std::string lower(korvane::text::trim_white(text));
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // "folk" stands at position 5 and is limited to the highest style, 4: it plays as country.
    constexpr std::array<std::string_view, 6> STYLES{"auto", "rock", "blues", "emotional", "country", "folk"};
    // The position in the list is the style's number, so the order of `STYLES` must not change:
    // "Blues" gives 2.
    for (std::size_t i = 0; i < STYLES.size(); ++i)
        if (lower == STYLES[i]) return static_cast<std::uint8_t>(std::min<std::size_t>(i, 4));
    return std::nullopt;
}

Ask level(const Message& m, const std::vector<std::int64_t>& n) {
    if (m.args.empty() || n.size() < 2) return nothing();
    // Read again from the argument because `n` is rounded: -6.5 dB would become -7.
    const auto db = number_of(m.args[0]);
    if (!db) return nothing();
    return Ask{Ask::Level{ch(n[1]), static_cast<float>(std::clamp(*db, -60.0, 12.0))}};
}

Ask preset(const Message& m) {
    const Str* name = str_at(m.args, 0);
    if (!name) return nothing();
    // Counted from the second argument: the name comes first, so the leading numbers `ask` passes
    // are empty here. "x", 3, 1 gives slot 3 with the flag set; a flag of 2 leaves it unset.
    const auto k = leading(m.args, 1);
    const auto slot = k.empty() ? 0 : std::clamp<std::int64_t>(k[0], 0, 16);
    return Ask{Ask::Preset{name->value, k.size() > 1 && k[1] == 1, static_cast<std::uint8_t>(slot)}};
}

using Rule = Ask (*)(const Message&, const std::vector<std::int64_t>&);

// One rule per address; the leading numbers are worked out once for all of them.
const std::unordered_map<std::string_view, Rule>& rules() {
    static const std::unordered_map<std::string_view, Rule> table{
        {"/qx/note_on", [](const Message&, const std::vector<std::int64_t>& n) { return midi(n, 2, 0x90, 2); }},
        {"/qx/note_off", [](const Message&, const std::vector<std::int64_t>& n) { return midi(n, 1, 0x80, 1); }},
        {"/qx/cc", [](const Message&, const std::vector<std::int64_t>& n) { return midi(n, 2, 0xB0, 2); }},
        {"/qx/note_art", note_art},
        {"/qx/note_bend",
         [](const Message&, const std::vector<std::int64_t>& n) {
             // Key, channel and cents are all required, and the channel comes second. 60, 1, 1500
             // gives channel 0 and a bend of 1200, a range that fits sixteen bits.
             if (n.size() < 3) return nothing();
             const auto cents = static_cast<std::int16_t>(std::clamp<std::int64_t>(n[2], -1200, 1200));
             return Ask{Ask::Events{ch(n[1]), {EventKind::Bend(key(n[0]), cents)}}};
         }},
        {"/qx/strum", [](const Message&, const std::vector<std::int64_t>& n) { return strum(n); }},
        {"/qx/strum_off",
         [](const Message&, const std::vector<std::int64_t>& n) { return Ask{Ask::StrumOff{ch_at(n, 0)}}; }},
        {"/qx/all_notes_off", [](const Message&, const std::vector<std::int64_t>&) { return Ask{Ask::AllNotesOff{}}; }},
        {"/qx/ping", [](const Message&, const std::vector<std::int64_t>&) { return Ask{Ask::Ping{}}; }},
        {"/qx/limiting",
         [](const Message&, const std::vector<std::int64_t>& n) {
             return n.empty() ? nothing() : Ask{Ask::Limiting{n[0] != 0}};
         }},
        {"/qx/make_video",
         [](const Message& m, const std::vector<std::int64_t>&) {
             return str_at(m.args, 0) ? Ask{Ask::MakeVideo{m.args}} : nothing();
         }},
        {"/qx/cancel_video", [](const Message&, const std::vector<std::int64_t>&) { return Ask{Ask::CancelVideo{}}; }},
        {"/qx/picture_color",
         [](const Message& m, const std::vector<std::int64_t>&) {
             return str_at(m.args, 0) ? Ask{Ask::PictureColor{m.args}} : nothing();
         }},
        {"/qx/render",
         [](const Message& m, const std::vector<std::int64_t>&) {
             return str_at(m.args, 0) && str_at(m.args, 1) ? Ask{Ask::Render{m.args}} : nothing();
         }},
        {"/qx/render_band",
         [](const Message& m, const std::vector<std::int64_t>&) {
             return str_at(m.args, 0) ? Ask{Ask::RenderBand{m.args}} : nothing();
         }},
        {"/qx/channels",
         [](const Message& m, const std::vector<std::int64_t>&) {
             Ask::Channels c;
             // Texts are skipped here and do not end the list, and an empty list is still a
             // `Channels`. The numbers are passed on without limits.
             for (const Arg& a : m.args)
                 if (const auto v = number_of(a)) c.numbers.push_back(rounded(*v));
             return Ask{std::move(c)};
         }},
        {"/qx/space",
         [](const Message& m, const std::vector<std::int64_t>&) {
             const Str* s = str_at(m.args, 0);
             return s ? Ask{Ask::Space{s->value}} : nothing();
         }},
        {"/qx/presets",
         [](const Message&, const std::vector<std::int64_t>& n) {
             const auto slot = n.empty() ? 0 : std::clamp<std::int64_t>(n[0], 0, 16);
             // The missing name is what makes this a request for the list.
             return Ask{Ask::Preset{std::nullopt, false, static_cast<std::uint8_t>(slot)}};
         }},
        {"/qx/preset", [](const Message& m, const std::vector<std::int64_t>&) { return preset(m); }},
        {"/qx/keys",
         [](const Message&, const std::vector<std::int64_t>& n) {
             if (n.size() < 2) return nothing();
             return Ask{Ask::Events{ch(n[1]), {EventKind::Keys(n[0] != 0 ? 1 : 0)}}};
         }},
        {"/qx/lead_style",
         [](const Message& m, const std::vector<std::int64_t>& n) {
             const Str* s = str_at(m.args, 1);
             if (n.empty() || !s) return nothing();
             const auto style = lead_style(s->value);
             return style ? Ask{Ask::Events{ch(n[0]), {EventKind::LeadStyle(*style)}}} : nothing();
         }},
        {"/qx/level", level},
    };
    return table;
}

}  // namespace

std::vector<std::string_view> addresses() {
    std::vector<std::string_view> known;
    for (const auto& [address, rule] : rules()) known.push_back(address);
    // The table has no order of its own, so it is sorted here to give the same list each time.
    std::sort(known.begin(), known.end());
    return known;
}

Ask ask(const Message& message) {
    const auto& table = rules();
    const auto rule = table.find(message.address);
    if (rule == table.end()) return nothing();
    return rule->second(message, leading(message.args));
}

std::vector<EventKind> strum_events(std::vector<std::uint8_t>& notes, const Ask::Strum& strum) {
    std::vector<EventKind> out;
    // Releases come before the new notes because a key may be in both strums. After {60, 67}, a
    // strum of {60, 64} gives off 60, off 67, the header, on 60, on 64; with the releases last,
    // the new 60 would be cut off.
    for (const auto n : notes) out.push_back(EventKind::NoteOff(n));
    const auto count = static_cast<std::uint8_t>(std::min<std::size_t>(strum.notes.size(), 255));
    out.push_back(EventKind::Strum(strum.style, count, strum.down ? 1 : 0));
    for (const auto n : strum.notes) out.push_back(EventKind::NoteOn(n, strum.velocity));
    notes = strum.notes;
    return out;
}

std::vector<EventKind> strum_events(std::vector<std::uint8_t>& notes, const Ask::StrumOff&) {
    std::vector<EventKind> out;
    for (const auto n : notes) out.push_back(EventKind::NoteOff(n));
    // Emptied so that a second strum off does not release the same notes again; it still sends its
    // own event.
    notes.clear();
    out.push_back(EventKind::StrumOff());
    return out;
}

}  // namespace korvane::osc
