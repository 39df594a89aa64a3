#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "korvane/chan/channel.hpp"
#include "korvane_core/stream/engine.hpp"
#include "korvane_core/stream/layers.hpp"

namespace korvane::player {

// A command to the renderer, from the application and the OSC server. Commands that own
// something (an engine, an operation) are made and filled off the audio path; the renderer
// hands what it lets go to a disposal thread rather than freeing it itself.
struct Cmd {
    // Becomes the current engine; the previous one fades out. Made ready with
    // `ready_for_renderer` by the sender, so the renderer never wraps (allocates) itself.
    struct Sound {
        std::unique_ptr<korvane_core::stream::Engine> engine;
    };
    // All notes and pedals off on all channels in every engine; held keys and pedals forgotten,
    // pending timed events dropped, lit keys cleared.
    struct Panic {};
    // Arms (`on`) or ends an output recording; `fade_after` in seconds, none to let it ring out.
    struct Record {
        std::optional<double> fade_after;
        bool on = false;
    };
    // A one-shot change run on the current engine's layer mix, or dropped unrun without one.
    struct Layers {
        std::move_only_function<void(korvane_core::stream::layers::LayerMix&)> change;
    };

    std::variant<Sound, Panic, Record, Layers> what;
};

using CmdSender = chan::Sender<Cmd>;
using CmdReceiver = chan::Receiver<Cmd>;

}  // namespace korvane::player
