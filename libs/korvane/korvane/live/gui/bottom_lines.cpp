/*
 * Draws the strip along the bottom of the main screen: the sustain bar, a hint line, the take
 * buttons with their summary, the finished video's button, the band levels and the status message.
 * Heights are measured up from the area's lower edge, and bottom_band gives the pedal's left side
 * and the centre the take row is built around. The order matters for the band levels, which are
 * fitted between two limits, summary_right and right, that the take summary and the video button
 * have set before them.
 */
#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "korvane/live/gui/hints.hpp"
#include "korvane/live/gui/screen_parts.hpp"
#include "korvane/live/label.hpp"
#include "korvane/player/keys.hpp"
#include "korvane_core/params/table.hpp"

namespace korvane::live::gui::screen_parts {
namespace {

constexpr std::string_view PEDAL_HINT =
    "Let ring (the sustain pedal): from half down, the notes you let go of ring on until it comes up. Click or drag "
    "along the bar to set it, and it stays; your keyboard's sustain pedal moves it too.";
constexpr Colour TAKE_RED{255, 90, 70};

// Describes the selected slider with its range and its value in the preset. Gives an empty text
// when no slider is visible or the name has no spec, and the caller then paints nothing.
std::string slider_hint(const App& app) {
    const auto names = App::visible(app.sliders);
    if (names.empty()) return {};
    // The selection can lie past the end of the visible list, so it is held to the last name:
    // selected 9 among 4 names reads index 3.
    const std::string_view name = names[std::min(app.selected, names.size() - 1)];
    const auto* spec = korvane_core::params::find_spec(name);
    if (spec == nullptr) return {};
    // A hint written for the window comes first; the parameter table's own help is used when there
    // is none.
    const std::string_view words = hint_of(name).value_or(spec->help);
    return fmt::format("{}: {}  [{} .. {}], in the preset {}{}", label(name), words, hint_number(spec->min),
                       hint_number(spec->max), hint_number(app.preset.get(name)),
                       app.changed() ? "  \u00b7  * = changed, not saved" : "");
}

}  // namespace

void bottom_lines(Gui& gui, Rect c) {
    App& app = gui.app();
    ImDrawList* p = painter();
    const BottomBand band = bottom_band(c);
    const float px = band.pedal_left;
    const float mid = band.centre;

    // Sustain pedal bar.
    std::uint8_t pedal = 0;
    // With no player, or with the keys switched off, the pedal stays at 0 and the bar is painted
    // empty.
    if (app.player && !player::KEYS_OFF.load(std::memory_order_relaxed))
        pedal = app.player->keys()->at(app.player->clock()->now()).pedals[0];
    // The area that takes the mouse is 28 points high and covers the label as well, while the
    // painted bar is only 11.
    const Sensed bar = area(Id("pedal", 0), {px, c.y1 - 88, px + 112, c.y1 - 60});
    // Sent on each frame the bar is held, so a drag moves the pedal as it goes. The value painted
    // below was read before this.
    if (bar.held) {
        const std::uint8_t v = pedal_value(px, ImGui::GetIO().MousePos.x);
        app.set_pedal(0, v, bar.pressed);
    }
    text_left(p, px, c.y1 - 80.5f, "Let ring", WORDS_13, pedal > 0 ? TEXT : DIM);
    p->AddRectFilled({px, c.y1 - 72}, {px + 112, c.y1 - 61}, paint(CARD), 2.0f);
    // The full travel of 127 fills the 112 points, so a pedal at 64 fills about 56.
    if (pedal > 0)
        p->AddRectFilled({px, c.y1 - 72}, {px + 112.0f * pedal / 127.0f, c.y1 - 61}, paint(LIT_KEY), 2.0f);
    p->AddRect({px, c.y1 - 72}, {px + 112, c.y1 - 61}, paint(bar.hovered || bar.held ? DIM : EDGE), 2.0f, 0, 1.0f);

    // Hint line: wrapped, painted from the top left and cut at its rectangle.
    {
        // The pedal's hint takes the line while the pointer is on the bar or dragging it;
        // otherwise the selected slider has it.
        const std::string text = bar.hovered || bar.held ? std::string(PEDAL_HINT) : slider_hint(app);
        if (!text.empty()) {
            const Rect r{c.x0 + 8, c.y1 - 136, c.x1 - 8, c.y1 - 106};
            // The text wraps at the area's width less 16, and the clip drops whatever runs below
            // the 30 points of height, so a long hint cannot run into the take row.
            p->PushClipRect({r.x0, r.y0}, {r.x1, r.y1}, true);
            p->AddText(kit::Toolkit::current().font(WORDS_12), WORDS_12.size, {r.x0, r.y0}, paint(DIM),
                       text.data(), text.data() + text.size(), c.width() - 16);
            p->PopClipRect();
        }
    }

    // Take row.
    const bool recording = app.player && app.player->key_take()->recording();
    const bool running = app.take_playing.has_value();
    const bool loop = app.take_loop->load(std::memory_order_relaxed);
    // Null while there is no finished take, which the button colours and the summary below both
    // test.
    const keytake::FinishedTake* take = app.take_times ? app.take_times->get() : nullptr;
    const float top = c.y1 - 109, bottom = c.y1 - 91;
    // The take buttons only offer their actions here, with the ranks 3, 2 and 1; run is called
    // once after all three are drawn.
    Pick pick;
    // The same action is sent whether the button reads Rec or Stop, so its receiver decides which
    // is meant.
    if (tip_button("take rec", {mid - 86, top, mid - 28, bottom}, recording ? "\u25a0 Stop" : "\u25cf Rec",
                   "Records the keys you play here and on your MIDI keyboard (notes and pedals, not sound), from the "
                   "first note until Stop. Again: a new take in its place.",
                   recording ? RED_FILL : BUTTON, recording ? WHITE : TAKE_RED))
        pick.offer(3, Action::of(Action::Tag::TakeRecord));
    // Without a take the label is dimmed, but a press is still passed on.
    if (tip_button("take play", {mid - 24, top, mid + 36, bottom}, running ? "\u25a0 Stop" : "\u25b6 Play",
                   "Plays the keys recorded, on the slot shown, while you change the sound.",
                   running ? RED_FILL : take ? GREEN_FILL : BUTTON, !take && !running ? DIM : TEXT))
        pick.offer(2, Action::of(Action::Tag::TakePlay));
    if (tip_button("take loop", {mid + 40, top, mid + 86, bottom}, "Loop",
                   "Loop on: Play plays the take round and round until Stop. Off: once.", loop ? BLUE : BUTTON,
                   loop ? Colour{0, 0, 0} : DIM))
        pick.offer(1, Action::of(Action::Tag::TakeLoop));
    pick.run(app);

    // Take summary.
    float summary_right = mid + 94;
    {
        std::string summary;
        Colour colour = DIM;
        // A recording under way hides the figures of the take finished before it.
        if (recording) {
            summary = "recording keys";
            colour = TAKE_RED;
        } else if (take) {
            // Only note-ons are counted, so releases and pedal moves in the take do not swell the
            // number. One note lasting two seconds reads "1 note, 2.0 s".
            const auto notes = std::ranges::count_if(take->events, [](const auto& e) {
                return e.kind.tag() == korvane_core::midi::EventKind::Tag::NoteOn;
            });
            summary = fmt::format("{} note{}, {:.1f} s", notes, notes == 1 ? "" : "s", take->length);
        }
        if (!summary.empty()) {
            summary_right = mid + 94 + width(summary, WORDS_12) + 2;
            words_in(p, {mid + 94, c.y1 - 105, summary_right, c.y1 - 87}, summary, WORDS_12, colour);
        }
    }

    // The finished video's button, while the status line still tells of it.
    float right = c.x1 - 14;
    if (video::hand::Saved::shown_path(app.video_saved, app.status)) {
        // The button starts at 184 from the right edge, so the band levels must end 8 points
        // before it.
        right = c.x1 - 192;
        if (button("show video", {c.x1 - 184, c.y1 - 108, c.x1 - 14, c.y1 - 89}, "Show in folder", BUTTON, TEXT))
            app.run_action(Action::of(Action::Tag::ShowVideo));
    }

    // Band levels the composing program set.
    if (app.player) {
        std::string levels;
        const auto& stats = *app.player->stats();
        for (std::size_t ch = 0; ch < stats.channel_levels.size(); ++ch) {
            const float db = stats.channel_levels[ch].load(std::memory_order_relaxed);
            // A level of exactly 0 dB changes nothing and is left out. Index 0 at 3 dB reads
            // "channel 1 +3.0 dB".
            if (db == 0.0f) continue;
            levels += fmt::format("{}channel {} {:+.1f} dB", levels.empty() ? "" : ", ", ch + 1, db);
        }
        if (!levels.empty()) {
            const std::string text = "Band level from Tessaly: " + levels;
            // Set against the right limit, but never closer than 12 points to the take summary; a
            // text too long for that space gives way on its right.
            const float left = std::max(summary_right + 12, right - width(text, WORDS_12) - 4);
            words_in(p, {left, c.y1 - 105, right, c.y1 - 88}, text, WORDS_12, DIM);
        }
    }

    // Status message, whole on hover when cut.
    const Rect status{c.x0 + 10, c.y1 - 106, mid - 98, c.y1 - 88};
    words_in(p, status, app.status, WORDS_13, AMBER);
    // A notice shown here starts its time once this frame is presented.
    gui.painted_status.assign(app.status);
    gui.status_painted = true;
    // The width is tested first, so the hover area exists only while the message is too long for
    // its place.
    if (width(app.status, WORDS_13) > status.width() && area("status", status).hovered)
        tooltip(app.status);
}

}  // namespace korvane::live::gui::screen_parts
