#include <imgui.h>

#include <algorithm>
#include <bitset>

#include <fmt/format.h>

#include "korvane/live/gui/screen_parts.hpp"
#include "korvane/player/keys.hpp"

namespace korvane::live::gui {

using screen_parts::WORDS_10;

void Gui::keyboard(Rect where) {
    App& app = *app_;
    const Keyboard k = keyboard_in(where);
    const ImGuiIO& io = ImGui::GetIO();

    // The whole rectangle is one area, so a press starts at once and a drag carries on across
    // keys; letting go anywhere ends the note.
    const screen_parts::Sensed s = screen_parts::area("keyboard", where);
    if (s.held) {
        if (const auto struck = strike(k, io.MousePos.x, io.MousePos.y);
            struck && !(app.key_held && app.held_key == struck->note)) {
            app.hold_key_at(true, struck->note, struck->velocity);
            key_held = true;
        }
    } else if (key_held) {
        app.hold_key_at(false, 0, 0);
        key_held = false;
    }

    // Lit keys: what the player sounds now, less the screen's keys already let go whose release
    // has not reached the output yet, plus the key held here, so the screen answers at once.
    std::bitset<128> lit;
    if (app.player) {
        const std::uint64_t t = app.player->clock()->now();
        std::erase_if(app.released_keys, [t](const auto& entry) { return entry.second <= t; });
        if (!player::KEYS_OFF.load(std::memory_order_relaxed)) lit = app.player->keys()->at(t).lit;
        for (const auto& [key, when] : app.released_keys) lit.reset(key);
    }
    if (app.key_held) lit.set(app.held_key);

    ImDrawList* p = painter();
    const auto fill = [&](int note, Colour colour) {
        const Rect r = key_rect(k, note);
        p->AddRectFilled({r.x0, r.y0}, {r.x1, r.y1}, paint(lit.test(static_cast<std::size_t>(note)) ? LIT_KEY : colour),
                         2.0f, ImDrawFlags_RoundCornersBottom);
        return r;
    };
    for (int note = LOWEST_KEY; note <= HIGHEST_KEY; ++note) {
        if (is_black(note)) continue;
        const Rect r = fill(note, {232, 232, 232});
        if (note % 12 == 0)
            text_centred(p, (r.x0 + r.x1) / 2.0f, k.bottom - 8, fmt::format("{}", note / 12 - 1), WORDS_10,
                         {110, 110, 110});
    }
    for (int note = LOWEST_KEY; note <= HIGHEST_KEY; ++note)
        if (is_black(note)) fill(note, {20, 20, 20});
}

}  // namespace korvane::live::gui
