#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "korvane/chan/oneshot.hpp"
#include "korvane/live/dialog.hpp"
#include "korvane/live/file_play.hpp"
#include "korvane/player/report.hpp"
#include "korvane_core/params/params.hpp"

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
// What a file render is busy with. The per-mille progress counts the rendering of the song; the
// levelling and the writing after it take seconds of their own for a long song and can no
// longer be stopped.
enum class RenderStage : std::uint8_t { Rendering, Levelling, Writing };

// The running file render: its one result (the message and the written file, or why not), the
// progress in per-mille and the stage that the job writes and the window reads, the stop flag
// that the App raises, and the job's thread. Dropping it stops the job and joins it; nothing is
// written then.
struct Rendering {
    using Result = std::expected<std::pair<std::string, std::filesystem::path>, std::string>;
    chan::OneReceiver<Result> result;
    std::shared_ptr<std::atomic<std::uint32_t>> progress;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<RenderStage>> stage;
    std::jthread job;

    Rendering(chan::OneReceiver<Result> result, std::shared_ptr<std::atomic<std::uint32_t>> progress,
              std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<RenderStage>> stage,
              std::jthread job)
        : result(std::move(result)),
          progress(std::move(progress)),
          stop(std::move(stop)),
          stage(std::move(stage)),
          job(std::move(job)) {}
    Rendering(Rendering&&) = default;
    Rendering& operator=(Rendering&&) = delete;
    ~Rendering() {
        if (stop) stop->store(true, std::memory_order_relaxed);
    }
};
// A running comparison with another preset: the other sound, the own sound as it was when the
// comparison began, and which sliders differ between them.
struct Compare {
    std::string name;
    korvane_core::params::Params theirs;
    korvane_core::params::Params yours;
    std::string your_name;
    std::vector<std::pair<std::string_view, std::string_view>> differences;  // (group title, knob)
    std::vector<std::string_view> held_back;
    double share = 0.0;
    bool theirs_layered = false;
    bool hidden_differ = false;
    bool hearing_theirs = false;
    bool changed = false;

    // True for the knobs that no slider shows.
    static bool unseen(std::string_view knob) noexcept;
};

}  // namespace korvane::live
