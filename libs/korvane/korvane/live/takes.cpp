#include <algorithm>

#include <fmt/format.h>

#include "korvane/keytake/finished_take.hpp"
#include "korvane/live/app.hpp"
#include "korvane_base/numeric.hpp"

// Keyboard takes: what was played (notes and pedals, not sound) kept in memory and played again
// on the slot shown, so that a sound can be changed while the same phrase comes round.
namespace korvane::live {
namespace {

using Tag = korvane_core::midi::EventKind::Tag;

// How the take texts name a take: its notes and its length.
std::string described(const keytake::FinishedTake& take) {
    const auto notes = std::count_if(take.events.begin(), take.events.end(),
                                     [](const auto& e) { return e.kind.tag() == Tag::NoteOn; });
    return fmt::format("{} note{}, {:.1f} s", notes, notes == 1 ? "" : "s", take.length);
}

}  // namespace

void App::take_record() {
    if (!player) return;
    const auto& recorder = player->key_take();
    if (!recorder->recording()) {
        take_playing.reset();  // raises its stop flag and waits for its releases
        recorder->start();
        status = "Recording the keyboard: play, then Stop. It starts at the first note.";
        return;
    }
    const std::uint64_t end = korvane_base::add_saturating(player->clock()->now(), player->delay());
    const auto list = recorder->finish();
    auto take = list ? keytake::finish(*list, end, player->rate()) : std::nullopt;
    if (!take) {
        status = "Nothing was played: the take before is kept.";
        return;
    }
    take_times = std::make_shared<const keytake::FinishedTake>(std::move(*take));
    status = fmt::format("Took {}: Play plays it{}.", described(**take_times),
                         take_loop->load(std::memory_order_relaxed) ? ", round and round" : "");
}

void App::take_play() {
    if (!player) return;
    if (player->key_take()->recording()) take_record();
    if (take_playing) {
        take_playing.reset();
        status = "The keyboard's take stopped.";
        return;
    }
    if (!take_times) {
        status = "No take yet: Rec, play a few keys, then Stop.";
        return;
    }
    const bool loop = take_loop->load(std::memory_order_relaxed);
    status = fmt::format("Playing {}{}.", described(**take_times), loop ? ", round and round" : "");
    auto controls = std::make_shared<keytake::TakeControls>();
    controls->loop.store(loop, std::memory_order_relaxed);
    controls->channel.store(keys_channel_now(), std::memory_order_relaxed);
    take_playing.emplace(keytake::play(player->feed(), thru_port, *take_times, std::move(controls)));
}

}  // namespace korvane::live
