#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvane/chan/oneshot.hpp"
#include "korvane/player/report.hpp"

#include "korvane/live/file_play.hpp"

// Records of the application object whose contents belong to the playback, takes, renders,
// dialogs and preset comparison. The application core only holds their places (none at start)
// and drops them; the code that fills them gives them their members.
namespace korvane::live {

// An output recording being collected: the blocks as the player reported them (interleaved
// stereo, the one-second pre-roll first), joined only when the take is saved, and the played
// notes and pedals, timed in frames from the take's first frame.
struct Take {
    std::vector<std::vector<float>> blocks;
    std::vector<player::Rec::Event> events;
};
// The running file render: its one result (the message and the written file, or why not), the
// progress in per-mille that the job writes and the window reads, the stop flag that the App
// raises, and the job's thread. Dropping it stops the job and joins it; nothing is written then.
struct Rendering {
    using Result = std::expected<std::pair<std::string, std::filesystem::path>, std::string>;
    chan::OneReceiver<Result> result;
    std::shared_ptr<std::atomic<std::uint32_t>> progress;
    std::shared_ptr<std::atomic<bool>> stop;
    std::jthread job;

    Rendering(chan::OneReceiver<Result> result, std::shared_ptr<std::atomic<std::uint32_t>> progress,
              std::shared_ptr<std::atomic<bool>> stop, std::jthread job)
        : result(std::move(result)), progress(std::move(progress)), stop(std::move(stop)), job(std::move(job)) {}
    Rendering(Rendering&&) = default;
    Rendering& operator=(Rendering&&) = delete;
    ~Rendering() {
        if (stop) stop->store(true, std::memory_order_relaxed);
    }
};
// A running comparison with another preset.
struct Compare {};
// The open modal pop-up.
struct Dialog {
    std::optional<std::size_t> layers{};  // the slot dialog, open for this slot
};

}  // namespace korvane::live
