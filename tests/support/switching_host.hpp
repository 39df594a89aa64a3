#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "korvane_core/stream/layers.hpp"

namespace korvane_test {

// A host's audio thread over a live mix: renders it in 256-frame pieces as fast as it can, plays
// a note every quarter second (held for a fifth of one), and between two pieces sets into slot 0
// the layer another thread hands it, as the programs' players do. It counts what it freed and the
// pages it met for the first time.
class SwitchingHost {
public:
    static constexpr std::size_t PIECE = 256;

    explicit SwitchingHost(korvane_core::stream::layers::LayerMix& mix);
    ~SwitchingHost();
    SwitchingHost(const SwitchingHost&) = delete;
    SwitchingHost& operator=(const SwitchingHost&) = delete;

    // Control thread: hands `incoming` over and returns once it is set; the moved-from husk
    // stays with the caller.
    void switch_to(korvane_core::stream::layers::LayerMix::Incoming& incoming);
    // Control thread: returns once `count` more pieces are rendered.
    void render(std::uint64_t count);
    // Stops the thread; what it freed in all its pieces.
    std::size_t stop();
    // Any thread: the minor page faults of the rendering thread over the pieces rendered so far.
    std::uint64_t faults() const { return faults_.load(); }

private:
    void run();

    korvane_core::stream::layers::LayerMix& mix_;
    std::atomic<korvane_core::stream::layers::LayerMix::Incoming*> handed_{nullptr};
    std::atomic<std::uint64_t> pieces_{0};
    std::atomic<std::uint64_t> faults_{0};
    std::atomic<bool> stop_{false};
    std::size_t frees_ = 0;
    std::thread thread_;
};

}  // namespace korvane_test
