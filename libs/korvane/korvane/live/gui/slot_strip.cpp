/*
 * Draws the slot cards and, outside host mode, the MIDI out box beside them, and turns the frame's
 * clicks into at most one application action. The player's clock and last notes are read once
 * before the cards, so the lamps are all measured against the same moment. Cards and box write to
 * one shared action, where a later one replaces an earlier one. It runs after everything is drawn,
 * so the whole strip shows the state from before the click.
 */
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "korvane/live/gui/screen_parts.hpp"
#include "korvane/player/keys.hpp"

namespace korvane::live::gui::screen_parts {
namespace {

constexpr Font STRONG_18{18.0f, Family::Strong};
constexpr Font STRONG_13_5{13.5f, Family::Strong};
constexpr Font WORDS_13_5{13.5f, Family::Proportional};

Colour with_alpha(Colour c, float alpha) {
    // Caps the upper end only; alpha must not be negative, as it is converted to an unsigned byte.
    c.a = static_cast<std::uint8_t>(std::min(255.0f, alpha));
    return c;
}

void lamp(ImDrawList* p, float x, float y, float g) {
    if (g > 0.0f) {
        // Three discs drawn from large to small overlap into a glow that thickens towards the
        // centre. Their factors are 10, 20 and 35 % of 255; at g = 0.5 the alphas are 12, 25 and
        // 44.
        for (const auto& [radius, factor] : {std::pair{11.0f, 25.5f}, std::pair{8.5f, 51.0f}, std::pair{6.5f, 89.25f}})
            p->AddCircleFilled({x, y}, radius, paint(with_alpha(GREEN_LIGHT, std::floor(factor * g))));
    }
    // Blends the lamp's body from dark (22, 52, 32) at g = 0 to bright (120, 255, 140) at g = 1;
    // halfway it is (71, 154, 86).
    const auto channel = [g](float base, float span) {
        return static_cast<std::uint8_t>(std::min(255.0f, std::round(base + span * g)));
    };
    p->AddCircleFilled({x, y}, 4.5f, paint({channel(22, 98), channel(52, 203), channel(32, 108)}));
    if (g > 0.0f) {
        const float a = std::floor(std::min(255.0f, 255.0f * g));
        p->AddCircle({x, y}, 4.5f, paint(with_alpha(GREEN_LIGHT, a)), 0, 1.0f);
        p->AddCircleFilled({x - 1.3f, y - 1.3f}, 1.4f, paint(with_alpha({235, 255, 235}, a)));
    } else {
        p->AddCircle({x, y}, 4.5f, paint(EDGE), 0, 1.0f);
    }
}

}  // namespace

void slot_strip(Gui& gui, Rect c, float top) {
    App& app = gui.app();
    const bool host = app.output_mode == HOST_OUTPUT;
    ImDrawList* p = painter();
    const float W = c.width();
    // The 40 is 8 points at either edge and three gaps of 8; the 198 adds the 150-point MIDI box
    // and the gap before it. A canvas 1198 wide gives cards of 250, the last ending at 1032 and
    // the box starting at 1040.
    const float cw = host ? (W - 40) / 4 : (W - 198) / 4;
    // The 62 points match the height that regions gives the slot strip.
    const float cy = top + 17, line0 = top + 34, line1 = top + 54, bottom = top + 62;
    const bool out_on = app.midi_out_on;

    // These starting values stand when there is no player or KEYS_OFF is set; the rate is then
    // still not zero for the division in the lamp's age.
    std::array<player::LayerHeard, SLOTS> played{};
    double now_s = 0.0, rate = 48000.0;
    if (app.player && !player::KEYS_OFF.load(std::memory_order_relaxed)) {
        // The same t serves the lookup of notes and the current time, so a note's age is not
        // skewed by the clock moving on between two reads.
        const std::uint64_t t = app.player->clock()->now();
        played = app.player->keys()->at(t).layers;
        rate = app.player->rate();
        now_s = static_cast<double>(t) / rate;
    }
    bool any_solo = false;
    int on_count = 0;
    for (std::size_t i = 0; i < SLOTS; ++i) {
        // Solo on a slot that is off does not count, so it cannot silence the slots that are on.
        any_solo = any_solo || (app.slot_on[i] && app.slot_solo[i]);
        on_count += app.slot_on[i] ? 1 : 0;
    }
    const bool comparing = app.compare && app.compare->hearing_theirs;

    std::optional<Action> action;
    for (std::size_t i = 0; i < SLOTS; ++i) {
        const float x = c.x0 + 8 + static_cast<float>(i) * (cw + 8), right = x + cw;
        const bool on = app.slot_on[i];
        // While MIDI out is on, no card is marked as the edited one.
        const bool edited = i == app.edited_slot && !out_on;
        // Mute beats solo: a slot with both is not heard. With A and B on and only B soloed, A is
        // not heard either.
        const bool heard = on && !out_on && !comparing && !app.slot_mute[i] && (!any_solo || app.slot_solo[i]);
        const auto& mix = app.slot_mix[i];
        const bool keys = app.slot_sound(i).get("keyboard_mode") >= 0.5;

        // The card's face lies under its buttons, but its click area is submitted after them: where
        // controls overlap the toolkit gives the pointer to the one submitted first, and a click on
        // a button belongs to that button, not to the card. So the card's contents are drawn on an
        // upper layer and its face, once its hover is known, on the lower one.
        p->ChannelsSplit(2);
        p->ChannelsSetCurrent(1);
        bool over_button = false;
        // Has to wrap the button call itself, because IsItemHovered speaks of the item submitted
        // last. It passes the click through and notes the hover, which the card's own area does
        // not get while the pointer is on a button.
        const auto button_hovered = [&](bool clicked) {
            over_button = over_button || ImGui::IsItemHovered();
            return clicked;
        };
        const Colour letter_colour = edited ? AMBER : on && !out_on ? TEXT : DIM;
        text_left(p, x + 12, cy, std::string(1, static_cast<char>('A' + i)), STRONG_18, letter_colour);
        // Ends 28 points from the card's right edge, just clear of the lamp, whose widest glow
        // reaches 26 points in.
        if (edited) text_left(p, right - 28 - width("editing", WORDS_12), cy, "editing", WORDS_12, AMBER);

        float g = 0.0f;
        // A slot that is on but muted, or left out by another's solo, still lights for its notes,
        // at half strength; a slot that is off, or any slot while MIDI out is on, stays dark.
        if (played[i].present && !out_on && on)
            g = lamp_strength(now_s - static_cast<double>(played[i].time) / rate, heard);
        lamp(p, right - 15, cy, g);

        // The edited slot takes its name from app.preset_name, the others from their slot record.
        // A star marks a slot with changes.
        const std::string& name = i == app.edited_slot ? app.preset_name : app.slots[i].name;
        words_in(p, {x + 34, top + 6, right - 78, top + 28}, app.slot_changed(i) ? name + " *" : name, WORDS_13_5,
                 letter_colour);

        std::optional<int> rank;
        // The lowest rank wins whatever the order of the calls, from Settings at 1 to the card
        // itself at 7. The rank starts empty for each card, so it orders clicks within one card
        // only.
        const auto offer = [&](int r, Action a) {
            if (!rank || r < *rank) {
                rank = r;
                action = a;
            }
        };
        const auto row = [&](float dx, float w) { return Rect{x + dx, line0, x + dx + w, line1}; };
        if (button_hovered(button(Id("on", i), row(10, 44), on ? "On" : "Off", on && !out_on ? GREEN_FILL : BUTTON,
                                  on && !out_on ? GREEN_LIGHT : DIM)))
            offer(6, Action::with_index(Action::Tag::ToggleLayer, i));
        if (button_hovered(button(Id("solo", i), row(60, 24), "S", app.slot_solo[i] ? AMBER : BUTTON,
                                  app.slot_solo[i] ? Colour{0, 0, 0} : TEXT)))
            offer(5, Action::with_index(Action::Tag::SoloSlot, i));
        if (button_hovered(button(Id("mute", i), row(88, 24), "M", app.slot_mute[i] ? Colour{230, 70, 50} : BUTTON,
                                  app.slot_mute[i] ? Colour{0, 0, 0} : TEXT)))
            offer(4, Action::with_index(Action::Tag::MuteSlot, i));
        if (button_hovered(tip_button(Id("keys", i), row(116, 44), "Keys",
                       keys ? "Keys: Keyboard mode is on. Every key you play rings as its own note, as on a keyboard. "
                              "Click for guitar playing: one note a string."
                            : "Keys: click for Keyboard mode, every key you play ringing as its own note, as on a "
                              "keyboard. Off: one note a string, as a guitar plays.",
                       keys ? Colour{200, 90, 210} : BUTTON, keys ? Colour{0, 0, 0} : TEXT)))
            offer(3, Action::with_index(Action::Tag::SwitchKeys, i));
        // The choice of room is offered only between layers, so the button needs this slot and at
        // least one other to be on.
        const bool room_shown = on_count >= 2 && on;
        if (room_shown) {
            const bool room = app.room_slot == i;
            if (button_hovered(tip_button(Id("room", i), row(164, 46), "Room",
                           room ? "Room: the layers play in this slot's room (its Reverb and Space). Click another "
                                  "slot's Room to use its room instead."
                                : "Room: click to play the layers in this slot's room (its Reverb and Space) instead.",
                           room ? Colour{70, 150, 255} : BUTTON, room ? Colour{0, 0, 0} : DIM)))
                offer(2, Action::with_index(Action::Tag::UseRoom, i));
        }

        const std::string summary = slot_summary(on, mix.level, mix.channels, mix.octave, mix.delay);
        std::optional<Rect> cut_summary;
        if (!summary.empty()) {
            // The summary takes what is left between the buttons and Settings, starting further
            // right when Room is shown. A card 400 wide leaves 146 points, or 96 with Room.
            const Rect box{x + (room_shown ? 216.0f : 166.0f), line0, right - 88, line1};
            Font font{10.0f, Family::Proportional};
            // Takes the largest size that fits. When none does, the font stays at 10, and if the
            // text is still too wide the box is remembered for the tooltip below.
            for (float size : {12.5f, 12.0f, 11.5f, 11.0f, 10.5f}) {
                if (width(summary, {size, Family::Proportional}) <= box.width()) {
                    font.size = size;
                    break;
                }
            }
            words_in(p, box, summary, font, heard ? TEXT : DIM);
            if (width(summary, font) > box.width()) cut_summary = box;
        }
        if (button_hovered(
                button(Id("settings", i), {right - 82, line0, right - 10, line1}, "Settings\u2026", BUTTON, TEXT)))
            offer(1, Action::with_index(Action::Tag::SlotLayers, i));

        const Sensed card = area(Id("slot", i), {x, top, right, bottom});
        // The card switches slots only if none of its buttons was clicked.
        if (!rank && card.clicked) offer(7, Action::with_index(Action::Tag::SwitchSlot, i));
        // A summary cut short shows whole while the pointer rests on it (it is part of the card).
        if (cut_summary && card.hovered && ImGui::IsMouseHoveringRect({cut_summary->x0, cut_summary->y0},
                                                                      {cut_summary->x1, cut_summary->y1}))
            tooltip(summary);
        p->ChannelsSetCurrent(0);
        // The face lights up for the pointer on the card or on one of its buttons, so it does not
        // flicker as the pointer crosses them.
        p->AddRectFilled({x, top}, {right, bottom}, paint(card.hovered || over_button ? CARD_HOVERED : CARD), 5.0f);
        p->AddRect({x, top}, {right, bottom}, paint(edited ? AMBER : on && !out_on ? DIM : EDGE), 5.0f, 0,
                   edited ? 2.0f : 1.0f);
        // Puts the face beneath the contents in the draw list. Each split has to be merged before
        // the next card splits the list again.
        p->ChannelsMerge();
    }

    if (!host) {
        const Rect box{c.x1 - 158, top, c.x1 - 8, bottom};
        // Idle means neither live OSC input nor a file: the title is then dimmed and the state
        // reads "No file", unless the output is on.
        const bool idle = !app.osc_in && !app.file_play;
        // As a slot card: the port chooser on the box takes the pointer before the box does.
        p->ChannelsSplit(2);
        p->ChannelsSetCurrent(1);
        text_left(p, box.x0 + 12, cy, "MIDI out", STRONG_13_5, out_on ? AMBER : idle ? DIM : TEXT);
        // The output is tested first, so when on without a file it reads "On, live" even if there
        // is no OSC input.
        const std::string_view state = out_on ? (app.file_play ? "On" : "On, live")
                                       : app.file_play ? "Off"
                                       : app.osc_in    ? "Off, live"
                                                       : "No file";
        text_left(p, box.x1 - 10 - width(state, WORDS_12_5), cy, state, WORDS_12_5,
                  out_on ? GREEN_LIGHT : idle ? DIM : TEXT);
        const std::string_view port = app.midi_out_name.empty() ? "None" : std::string_view(app.midi_out_name);
        const bool choose =
            chooser("midi out port", {box.x0 + 6, bottom - 28, box.x1 - 6, bottom - 7}, port, out_on ? AMBER : TEXT);
        // Read before the box's area is submitted, since after that the last item would be the
        // box.
        const bool over_chooser = ImGui::IsItemHovered();
        const Sensed s = area("midi out", box);
        // The chooser goes before the box, and either one replaces an action picked by a card in
        // the same frame.
        if (choose)
            action = Action::of(Action::Tag::ChooseMidiOut);
        else if (s.clicked)
            action = Action::of(Action::Tag::MidiOut);
        p->ChannelsSetCurrent(0);
        p->AddRectFilled({box.x0, box.y0}, {box.x1, box.y1}, paint(s.hovered || over_chooser ? CARD_HOVERED : CARD),
                         5.0f);
        p->AddRect({box.x0, box.y0}, {box.x1, box.y1}, paint(out_on ? AMBER : idle ? EDGE : DIM), 5.0f, 0,
                   out_on ? 2.0f : 1.0f);
        p->ChannelsMerge();
    }
    if (action) app.run_action(*action);
}

}  // namespace korvane::live::gui::screen_parts
