#pragma once
#include <cstddef>
#include <cstdint>

#include "korvane/live/slot.hpp"

// One user command that reaches the application as a discrete step: a key, a button, a row of a
// pop-up, a press in a dialog. The window, its dialogs and the plug-in's editor build them;
// `App::run_action` carries them out on the window's thread. A plain value that owns nothing.
namespace korvane::live {

struct Action {
    // The numbers are part of the interface: a list-opening action hands its own tag to
    // `App::open_dialog` as the list's kind, so each keeps its number, gaps included.
    enum class Tag : std::uint8_t {
        OpenPreset = 0,
        SavePreset = 1,
        ChooseMidiIn = 2,
        OscNow = 3,
        ChooseOutput = 4,
        ChooseMidiFile = 5,
        PlayFile = 6,
        AllNotesOff = 7,
        TakeRecord = 8,
        TakePlay = 9,
        TakeLoop = 10,
        DelayLess = 11,
        DelayMore = 12,
        KnobToPreset = 13,
        SoundToPreset = 14,
        AllToPreset = 15,
        Quit = 16,
        Help = 17,
        Vary = 18,
        VaryPreset = 19,
        Undo = 20,
        Mute = 21,
        ChooseRoom = 22,
        ChooseTouch = 23,
        Sliders = 24,
        NextSliders = 25,
        ChoosePanel = 26,
        Fine = 27,
        DeletePreset = 28,
        PreviousPreset = 29,
        NextPreset = 30,
        VolumeDown = 31,
        VolumeUp = 32,
        DynamicsDown = 33,
        DynamicsUp = 34,
        MidiOut = 35,
        ChooseMidiOut = 36,
        RenderFile = 37,
        MakeVideo = 38,
        ShowVideo = 39,
        RecordOutput = 40,
        FlatEq = 41,
        NoCurve = 42,
        Files = 43,
        ForgetStart = 44,
        ToStart = 45,
        Jump = 46,
        SwitchSlot = 47,
        ToggleLayer = 48,
        SlotLayers = 49,
        EditLayer = 50,
        SoloSlot = 51,
        SwitchKeys = 52,
        MuteSlot = 53,
        UseRoom = 54,
        CopyToSlot = 55,
        Confirm = 56,
        Escape = 57,
        Details = 58,
        CopyDetails = 59,
        CompareWith = 63,
        CompareHear = 64,
    };

    Tag tag = Tag::Escape;
    // The one payload, by tag: a slot (SwitchSlot to CopyToSlot but EditLayer), a table index
    // (ChoosePanel) or a slider view 1 to 3 (Sliders) in `index`; the edit of EditLayer; the
    // seconds of Jump.
    std::uint64_t index = 0;
    LayerEdit edit{};
    std::int32_t seconds = 0;

    static constexpr Action of(Tag tag) noexcept { return Action{tag}; }
    static constexpr Action with_index(Tag tag, std::uint64_t index) noexcept { return Action{tag, index}; }
    static constexpr Action layer_edit(LayerEdit edit) noexcept { return Action{Tag::EditLayer, 0, edit}; }
    static constexpr Action jump(std::int32_t seconds) noexcept { return Action{Tag::Jump, 0, {}, seconds}; }
};

}  // namespace korvane::live
