#pragma once
// The hosted application as the plug-in keeps it, shared with the editor view: the application,
// the change hash of its last sound text and the rate it was built for. The record sits behind
// its own lock, taken before the pending state's or the host name's and never while the host
// record's is held; building, loading a state and every editor frame hold it.
#include <cstdint>
#include <mutex>
#include <optional>

#include "korvane/live/hosted/hosted.hpp"

namespace korvane_vst {

struct Kept {
    korvane::live::hosted::Hosted app;
    std::uint64_t hash = 0;
    std::uint32_t rate = 0;
};

struct KeptCell {
    std::mutex lock;
    std::optional<Kept> kept;
};

}  // namespace korvane_vst
