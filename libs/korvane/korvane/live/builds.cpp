#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane_base/fatal.hpp"

// Engine builds for the slots (and the compared preset's place) on workers, and their
// collection by the tick. A build works on copies and answers over a one-shot channel; only one
// runs per place, and requests made meanwhile fold into one follow-up build.
namespace korvane::live {

using korvane_core::stream::layers::LayerMix;
using korvane_core::stream::layers::LayerSettings;

void App::start_worker(std::move_only_function<void()> body) {
    // Finished workers are joined here, off any frame's hot path, so the list stays short.
    std::erase_if(workers_, [](const Worker& w) { return w.done->load(std::memory_order_acquire); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{done, std::jthread([done, body = std::move(body)]() mutable {
                                  body();
                                  done->store(true, std::memory_order_release);
                              })});
}

void App::start_build_slot(std::size_t place) {
    if (place > COMPARE_PLACE) korvane_base::fatal("start_build_slot: slot index out of range");
    if (std::any_of(slot_builds.begin(), slot_builds.end(), [&](const SlotBuild& b) { return b.slot == place; })) {
        build_again[place] = true;
        return;
    }
    if (!player) return;
    // The compared preset's own sound comes with the comparison; without one, the current sound.
    korvane_core::params::Params copy =
        place == COMPARE_PLACE ? (compare ? compare->theirs : sound) : slot_sound(place);
    auto [tx, rx] = chan::oneshot<BuildResult>();
    auto build = services_.build;
    const EngineSpec spec = engine_spec;
    const double rate = player->rate();
    start_worker([tx = std::move(tx), build = std::move(build), spec, copy = std::move(copy), rate]() mutable {
        // Any failure, thrown ones too, reads to the tick as a sender gone without a result.
        try {
            const auto began = std::chrono::steady_clock::now();
            auto built = build(spec, copy, rate);
            if (built) {
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
                tx.send(BuildResult(std::in_place, std::move(*built), took.count()));
            } else {
                tx.send(BuildResult(std::unexpect, std::move(built.error())));
            }
        } catch (...) {
        }
    });
    slot_builds.push_back(SlotBuild{place, std::move(rx), services_.now()});
}

void App::collect_builds(Instant) {
    if (slot_builds.empty()) {
        keep_status = false;
        return;
    }
    std::vector<std::pair<std::size_t, BuildResult>> done;
    std::erase_if(slot_builds, [&](SlotBuild& b) {
        auto polled = b.result.try_receive();
        if (std::holds_alternative<chan::Waiting>(polled)) return false;
        if (auto* result = std::get_if<BuildResult>(&polled)) done.emplace_back(b.slot, std::move(*result));
        return true;
    });
    for (auto& [place, result] : done) {
        if (!result) {
            std::string why = result.error();
            while (!why.empty() && why.back() == '.') why.pop_back();
            status = fmt::format("The sound could not be updated: {}.", why);
        } else if (place < SLOTS ? slot_on[place] : compare.has_value()) {
            const LayerSettings settings = slot_mix[place < SLOTS ? place : edited_slot];
            const bool silenced = place < SLOTS ? !heard(place) : !compare->hearing_theirs;
            if (mix_ != nullptr) {
                // Readied here, so that the engine thread only swaps it in.
                auto incoming = mix_->prepare(std::move(result->first));
                change_layers([place, settings, silenced, incoming = std::move(incoming)](LayerMix& mix) mutable {
                    mix.set(place, std::move(incoming), settings);
                    mix.set_muted(place, silenced);
                });
            }
            sync_layers();
            if (!keep_status) status.clear();
        } else if (place == COMPARE_PLACE) {
            build_again[place] = false;
            continue;
        }
        if (build_again[place]) {
            build_again[place] = false;
            if (place < SLOTS ? slot_on[place] : compare.has_value()) start_build_slot(place);
        }
    }
    if (slot_builds.empty()) keep_status = false;
}

}  // namespace korvane::live
