/*
 * Writes a frame's window events into `ImGuiIO` before the toolkit reads it. `setup` fills the key
 * map with the numbers from `key_index`, and `feed` sets `KeysDown` at those same numbers, so both
 * must go on using that function. `feed` applies events in order until one would change the same
 * key or button a second time; that event and all after it wait in `held_` and go first in the
 * next call.
 */
#include "korvane/live/gui/kit/feed.hpp"

#include <imgui.h>

#include <array>
#include <cfloat>

namespace korvane::live::gui::kit {

// Function keys take 33 to 56 and letters 64 to 89 ('c' is 66); other keys use their enum value,
// which must stay clear of both ranges. A detail outside its range gives 0, which `feed` skips.
int key_index(Key key, char32_t detail) {
    switch (key) {
        case Key::Function: return detail >= 1 && detail <= 24 ? 32 + static_cast<int>(detail) : 0;
        case Key::Letter: return detail >= 'a' && detail <= 'z' ? 64 + static_cast<int>(detail - 'a') : 0;
        default: return static_cast<int>(key);
    }
}

void Feeder::setup(ImGuiIO& io) {
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    // The array's size must match its entries: a surplus slot would be zero-filled and map the
    // toolkit's first key to 0. Both Enter keys share one index. The letters are those the
    // toolkit's text fields use for shortcuts.
    const std::array<std::pair<ImGuiKey_, int>, 22> map{{
        {ImGuiKey_Tab, key_index(Key::Tab, 0)},
        {ImGuiKey_LeftArrow, key_index(Key::Left, 0)},
        {ImGuiKey_RightArrow, key_index(Key::Right, 0)},
        {ImGuiKey_UpArrow, key_index(Key::Up, 0)},
        {ImGuiKey_DownArrow, key_index(Key::Down, 0)},
        {ImGuiKey_PageUp, key_index(Key::PageUp, 0)},
        {ImGuiKey_PageDown, key_index(Key::PageDown, 0)},
        {ImGuiKey_Home, key_index(Key::Home, 0)},
        {ImGuiKey_End, key_index(Key::End, 0)},
        {ImGuiKey_Insert, key_index(Key::Insert, 0)},
        {ImGuiKey_Delete, key_index(Key::Delete, 0)},
        {ImGuiKey_Backspace, key_index(Key::Backspace, 0)},
        {ImGuiKey_Space, key_index(Key::Space, 0)},
        {ImGuiKey_Enter, key_index(Key::Enter, 0)},
        {ImGuiKey_Escape, key_index(Key::Escape, 0)},
        {ImGuiKey_KeyPadEnter, key_index(Key::Enter, 0)},
        {ImGuiKey_A, key_index(Key::Letter, 'a')},
        {ImGuiKey_C, key_index(Key::Letter, 'c')},
        {ImGuiKey_V, key_index(Key::Letter, 'v')},
        {ImGuiKey_X, key_index(Key::Letter, 'x')},
        {ImGuiKey_Y, key_index(Key::Letter, 'y')},
        {ImGuiKey_Z, key_index(Key::Letter, 'z')},
    }};
    for (auto [key, index] : map) io.KeyMap[key] = index;
}

// `zoom` must be positive. At zoom 2, a width of 1600 pixels becomes 800 points.
bool Feeder::feed(ImGuiIO& io, const FrameInput& input, float zoom) {
    io.DisplaySize = ImVec2(input.width / zoom, input.height / zoom);
    io.DisplayFramebufferScale = ImVec2(zoom, zoom);
    // The toolkit needs a positive step; a first frame or a stalled clock counts as a short one.
    const double step = last_seconds_ < 0.0 ? 1.0 / 60.0 : input.seconds - last_seconds_;
    io.DeltaTime = step > 1e-4 ? static_cast<float>(step) : 1e-4f;
    last_seconds_ = input.seconds;

    // Older events go in front to keep the order; the `clear` puts the moved-from vector in a
    // known state.
    std::vector<Event> events = std::move(held_);
    held_.clear();
    events.insert(events.end(), input.events.begin(), input.events.end());

    std::array<bool, 512> key_changed{};
    std::array<bool, 5> button_changed{};
    // Declared outside the loop because it marks the first event not applied. If a press and its
    // release arrive together, the press is applied, the loop stops at index 1 and the release
    // waits.
    std::size_t i = 0;
    for (; i < events.size(); ++i) {
        const Event& event = events[i];
        if (const auto* key = std::get_if<KeyEvent>(&event)) {
            const int index = key_index(key->key, key->detail);
            // An auto-repeat leaves the state as it is, so it does not use up the key's one
            // change. The break comes before the modifiers are written, so a waiting event does
            // not leak its modifiers into this frame.
            if (index > 0 && io.KeysDown[index] != key->down) {
                if (key_changed[index]) break;
                key_changed[index] = true;
                io.KeysDown[index] = key->down;
            }
            io.KeyShift = key->mods.shift;
            io.KeyCtrl = key->mods.ctrl;
            io.KeyAlt = key->mods.alt;
        } else if (const auto* button = std::get_if<PointerButton>(&event)) {
            // Buttons past the fifth are ignored, which also keeps the index inside the array.
            if (button->button < button_changed.size() && io.MouseDown[button->button] != button->down) {
                if (button_changed[button->button]) break;
                button_changed[button->button] = true;
                io.MouseDown[button->button] = button->down;
            }
        } else if (const auto* move = std::get_if<PointerMove>(&event)) {
            io.MousePos = ImVec2(move->x / zoom, move->y / zoom);
        } else if (std::holds_alternative<PointerLeft>(event)) {
            // The toolkit's own mark for having no mouse position.
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        } else if (const auto* text = std::get_if<TextEvent>(&event)) {
            io.AddInputCharactersUTF8(text->text.c_str());
        } else if (const auto* wheel = std::get_if<WheelEvent>(&event)) {
            // 50 points make one line, so 100 points scroll by 2. The amounts add up over the
            // events of a frame.
            const float per = wheel->unit == WheelUnit::Points ? 0.02f : 1.0f;
            io.MouseWheelH += wheel->dx * per;
            io.MouseWheel += wheel->dy * per;
        }
    }
    // The frame's final modifiers hold only once all events are applied; earlier they could belong
    // to a key press still waiting.
    if (i == events.size()) {
        io.KeyShift = input.mods.shift;
        io.KeyCtrl = input.mods.ctrl;
        io.KeyAlt = input.mods.alt;
    }
    held_.assign(events.begin() + static_cast<std::ptrdiff_t>(i), events.end());
    return !held_.empty();
}

}  // namespace korvane::live::gui::kit
