#include <cstring>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/live/sentence.hpp"
#include "korvane/live/take_files.hpp"

// Output recordings: the player's recorder does the sample-accurate part on the engine thread
// and reports; the App gathers the reports into a take and hands each ended take to a writer
// of its own, so that the window keeps drawing while a long take is written.
namespace korvane::live {

void App::record() {
    if (!player) return;
    const bool ring_out = file_ending;
    auto send = [&](bool on, std::optional<double> fade_after) {
        (void)player->commands().send(player::Cmd{player::Cmd::Record{fade_after, on}});
    };
    switch (player->stats()->recording.load(std::memory_order_acquire)) {
        case 0:
            if (!keeps_files) {
                status = "Nothing can be recorded: no home folder was found to keep the takes in.";
                return;
            }
            send(true, ring_out ? std::nullopt : std::optional<double>(8.0));
            status = fmt::format(
                "Record is ready. The first note starts the take, and it ends by itself {}. Press Record again to "
                "switch it off.",
                ring_out ? "when the sound has died" : "when the sound has died, or faded out 8 s after the last note");
            break;
        case 1:
            send(false, std::nullopt);
            status = "Record is off.";
            break;
        default:
            send(false, std::nullopt);
            status = "Ending the take. It fades out over 4 s; press Record again to end it at once.";
            break;
    }
}

void App::collect_takes(bool finish) {
    if (!player) return;
    auto& reports = player->reports();
    while (auto report = reports.try_receive()) {
        std::visit(
            [&](auto& what) {
                using T = std::decay_t<decltype(what)>;
                if constexpr (std::is_same_v<T, player::Rec::Started>) {
                    recording.emplace();
                    recording->blocks.push_back(std::move(what.samples));
                    status = "Recording. It ends by itself when the sound has died; Record ends it now.";
                } else if constexpr (std::is_same_v<T, player::Rec::Block>) {
                    if (recording) recording->blocks.push_back(std::move(what.samples));
                } else if constexpr (std::is_same_v<T, player::Rec::Event>) {
                    if (recording) recording->events.push_back(what);
                } else {
                    finish_take(what.trim, finish);
                }
            },
            report->what);
    }
    if (finish) finish_take(0, true);
}

void App::finish_take(std::uint64_t cut, bool finish) {
    if (!recording) return;
    Take take = std::move(*recording);
    recording.reset();
    auto folder = recordings;
    const double rate = player ? player->rate() : 48000.0;
    const auto level = file_level;

    if (finish) {
        // Saved here when the player restarts or the window closes: the sentence that follows
        // (the new delay, say) must not hide where the take went.
        auto saved = save_take(std::move(take), cut, rate, folder, level);
        notice(saved ? *saved : fmt::format("The take could not be saved: {}.", without_stops(saved.error())));
        return;
    }
    auto [tx, rx] = chan::oneshot<std::expected<std::string, std::string>>();
    start_worker([tx = std::move(tx), take = std::move(take), cut, rate, folder = std::move(folder), level]() mutable {
        tx.send(save_take(std::move(take), cut, rate, folder, level));
    });
    jobs.push_back(std::move(rx));
    status = "Writing the take.";
}

void App::end_takes() {
    if (!player) return;
    if (player->stats()->recording.load(std::memory_order_acquire) == 2) {
        for (int i = 0; i < 2; ++i) (void)player->commands().send(player::Cmd{player::Cmd::Record{std::nullopt, false}});
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        collect_takes(true);
    }
    // Every pending writer finishes before the App goes; what they say is not shown.
    for (auto& job : jobs) (void)job.wait();
    jobs.clear();
}

}  // namespace korvane::live
