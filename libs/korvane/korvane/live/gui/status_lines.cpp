/*
 * Draws the two status lines: counters and the volume, mute and dynamic range controls on the
 * first, passing notes on the second, and a level meter at the right end of each. The player's
 * figures are read into locals once at the start, so each keeps one value for the whole call;
 * without a player they stay at zero. The counters advance x by fixed steps and the notes by their
 * text width. Button presses are collected in a Pick that runs after all drawing, while a click on
 * the dropouts count moves its baseline directly.
 */
#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "korvane/live/gui/screen_parts.hpp"
#include "korvane/live/render_file.hpp"

namespace korvane::live::gui::screen_parts {
namespace {

// m is the left edge of the 440-point bar; the name and the dB figure lie to its left. Later
// rectangles cover earlier ones, so the order matters: ground, level segments, ticks, then the
// peak mark on top.
void meter(ImDrawList* p, float m, float y, std::string_view name, float level, float peak) {
    text_left(p, m - 76, y, name, WORDS_12, DIM);
    const std::string db = fmt::format("{:.1f} dB", peak_db(peak));
    text_left(p, m - 8 - width(db, MONO_12), y, db, MONO_12, TEXT);
    p->AddRectFilled({m, y - 5}, {m + 440, y + 5}, paint(BAR), 2.0f);
    const MeterBar bar = meter_bar(m, level, peak);
    for (const auto& segment : bar.segments)
        if (segment) p->AddRectFilled({segment->x0, y - 5}, {segment->x1, y + 5}, paint(segment->colour));
    // Four gaps in the canvas colour, 88 points apart, cut the bar into fifths.
    for (float tick : {88.0f, 176.0f, 264.0f, 352.0f})
        p->AddRectFilled({m + tick, y - 5}, {m + tick + 1, y + 5}, paint(CANVAS));
    if (bar.peak_x) p->AddRectFilled({*bar.peak_x, y - 5}, {*bar.peak_x + 2, y + 5}, paint(TEXT));
}

}  // namespace

void status_lines(Gui& gui, Rect c) {
    App& app = gui.app();
    ImDrawList* p = painter();
    const float y1 = c.y0 + 50, y2 = c.y0 + 70;

    std::uint64_t load = 0, voices = 0, dropouts = 0, late = 0, dropped = 0, fading = 0, frames_recorded = 0;
    std::uint8_t recording = 0;
    double rate = 48000.0;
    if (app.player) {
        // Relaxed loads are enough because the figures are only shown: each is whole in itself,
        // but together they may stem from slightly different moments.
        const auto& stats = *app.player->stats();
        load = stats.load.load(std::memory_order_relaxed);
        voices = stats.active_voices.load(std::memory_order_relaxed);
        dropouts = stats.dropouts.load(std::memory_order_relaxed);
        late = stats.late_events.load(std::memory_order_relaxed);
        dropped = stats.dropped_events.load(std::memory_order_relaxed);
        fading = stats.fading_engines.load(std::memory_order_relaxed);
        recording = stats.recording.load(std::memory_order_relaxed);
        frames_recorded = stats.frames_recorded.load(std::memory_order_relaxed);
        rate = app.player->rate();
    }

    // Line 1: counters.
    float x = c.x0 + 12;
    std::optional<Rect> dropouts_box;
    // Draws one counter, moves x on by w and returns the box round label and value with a margin
    // of 3. The step is fixed rather than taken from the text, so a growing number doesn't push
    // its neighbours along.
    const auto entry = [&](std::string_view label, const std::string& value, float w, Colour colour) {
        text_left(p, x, y1, label, WORDS_12, DIM);
        const float vx = x + width(label, WORDS_12) + 6;
        text_left(p, vx, y1, value, MONO_12_5, colour);
        const Rect box{x - 3, y1 - 6.25f - 3, vx + width(value, MONO_12_5) + 3, y1 + 6.25f + 3};
        x += w;
        return box;
    };
    // The load is counted in tenths of a percent: 237 shows as 23.7%.
    entry("load", fmt::format("{:.1f}% of one core", static_cast<double>(load) / 10.0), 196, TEXT);
    entry("voices", fmt::format("{}", voices), 96, TEXT);
    // A player started again counts from 0 below the old baseline: that is no dropout.
    const bool over = dropouts > app.dropouts_zero;
    dropouts_box =
        entry("dropouts", fmt::format("{}", over ? dropouts - app.dropouts_zero : 0), 116, over ? ALARM_RED : TEXT);
    entry("late notes", fmt::format("{}", late), 126, TEXT);
    entry("volume", fmt::format("{:+.0f} dB", app.volume_db), 110, TEXT);
    // Kept for the buttons drawn further down, since x goes back to the left edge for the second
    // line.
    const float xv = x;
    {
        const Sensed s = area("dropouts", *dropouts_box);
        if (s.hovered) tooltip("Click to set the dropouts back to 0.");
        // Takes the count read at the start of this call, the same one just shown; the display
        // drops to 0 at the next draw.
        if (s.clicked) app.dropouts_zero = dropouts;
    }

    // Line 2: notes.
    x = c.x0 + 12;
    // Unlike the counters, notes follow one another by their own width plus 18, so those that
    // don't apply leave no hole.
    const auto note = [&](const std::string& text, Colour colour) {
        text_left(p, x, y2, text, WORDS_12_5, colour);
        x += width(text, WORDS_12_5) + 18;
    };
    // Notes the player let go unplayed (a flood, or notes timed too far ahead), written as the
    // counters above are. That line has no room left, so the count leads this one, once there
    // are any.
    if (dropped > 0) {
        constexpr std::string_view label = "dropped notes";
        text_left(p, x, y2, label, WORDS_12, DIM);
        const float vx = x + width(label, WORDS_12) + 6;
        const std::string value = fmt::format("{}", dropped);
        text_left(p, vx, y2, value, MONO_12_5, AMBER);
        x = vx + width(value, MONO_12_5) + 18;
    }
    if (app.shown_level >= 0.1f) note(fmt::format("limiting {:.1f} dB", app.shown_level), AMBER);
    if (fading > 0) note("the sound before ringing out", DIM);
    if (app.rebuild_at || !app.slot_builds.empty()) note("updating the sound\u2026", AMBER);
    if (app.rendering) note(render_progress(*app.rendering, false), AMBER);
    if (recording == 1) note("\u25cf record armed: waiting for the first note", ALARM_RED);
    if (recording == 2) note(fmt::format("\u25cf RECORDING {}", recorded_time(frames_recorded, rate)), ALARM_RED);

    const float m = c.x1 - 506;
    meter(p, m, y1, "L", app.meter[0], app.meter_hold[0]);
    meter(p, m, y2, "R", app.meter[1], app.meter_hold[1]);

    // Each button offers its action under its own number, 5 down to 1, and nothing runs until the
    // call at the end, so volume, mute and dynamics keep their values while the line is drawn.
    Pick pick;
    if (button("vol-", {xv, y1 - 10, xv + 26, y1 + 10}, "\u2212", BUTTON, TEXT))
        pick.offer(5, Action::of(Action::Tag::VolumeDown));
    if (button("vol+", {xv + 32, y1 - 10, xv + 58, y1 + 10}, "+", BUTTON, TEXT))
        pick.offer(4, Action::of(Action::Tag::VolumeUp));
    // Both looks share one id and one place, so the button stays the same control when muting
    // changes its label.
    if (app.muted ? button("mute", {xv + 64, y1 - 10, xv + 128, y1 + 10}, "MUTED", METER_RED, WHITE)
                  : button("mute", {xv + 64, y1 - 10, xv + 128, y1 + 10}, "Mute", BUTTON, TEXT))
        pick.offer(3, Action::of(Action::Tag::Mute));

    const float lx = xv + 146;
    text_left(p, lx, y1, "dynamic range", WORDS_12, DIM);
    const float vx = lx + width("dynamic range", WORDS_12) + 6;
    std::string value;
    Colour value_colour = DIM;
    // Three cases: a range that has been set shows in the bright colour, otherwise the sound's own
    // range shows dimmed, and the word "own" stands in when that isn't known.
    if (app.dynamics > 0.0) {
        value = fmt::format("{:.0f} dB", app.dynamics);
        value_colour = TEXT;
    } else if (const auto own = app.own_range_db()) {
        value = fmt::format("{:.0f} dB", *own);
    } else {
        value = "own";
    }
    text_left(p, vx, y1, value, MONO_12_5, value_colour);
    const float value_right = vx + width(value, MONO_12_5);
    if (area("dynamic range", {lx - 3, y1 - 9.25f, value_right + 3, y1 + 9.25f}).hovered)
        tooltip(fmt::format("Dynamic range: how far the softest notes lie under the loudest, for the whole "
                            "instrument, as a loudness meter reads it. Only each note's level moves; its tone "
                            "stays. Now: {}.",
                            app.dynamics_said()));
    // The buttons keep a fixed place 132 points from the label and move right only for a long
    // value: one ending at lx + 140 puts them at lx + 148.
    const float dx = std::max(lx + 132, value_right + 8);
    if (button("dyn-", {dx, y1 - 10, dx + 26, y1 + 10}, "\u2212", BUTTON, TEXT))
        pick.offer(2, Action::of(Action::Tag::DynamicsDown));
    if (button("dyn+", {dx + 32, y1 - 10, dx + 58, y1 + 10}, "+", BUTTON, TEXT))
        pick.offer(1, Action::of(Action::Tag::DynamicsUp));
    pick.run(app);
}

}  // namespace korvane::live::gui::screen_parts
