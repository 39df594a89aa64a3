#include "piano_engine/stream/synth/sound/shared_parts.hpp"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace piano_engine::stream::synth {
namespace {

// One making: the parts once made; `over` once made or failed, when it leaves the share.
struct PartsEntry {
    std::optional<kept_sound::Kept> parts;
    bool over = false;
};

struct PartsShare {
    std::mutex lock;
    std::condition_variable done;
    // The makings going on, by key.
    std::map<std::string, std::shared_ptr<PartsEntry>, std::less<>> entries;
};

PartsShare& parts_share() {
    static PartsShare share;
    return share;
}

}  // namespace

kept_sound::Kept shared_parts(const std::string& key, const std::function<kept_sound::Kept()>& make) {
    PartsShare& share = parts_share();
    std::shared_ptr<PartsEntry> mine;
    {
        std::unique_lock guard(share.lock);
        for (;;) {
            const auto it = share.entries.find(key);
            if (it == share.entries.end()) {
                mine = std::make_shared<PartsEntry>();
                share.entries.emplace(key, mine);
                break;
            }
            // Being made: the maker's parts, or the making is this build's when that one failed.
            const std::shared_ptr<PartsEntry> theirs = it->second;
            share.done.wait(guard, [&] { return theirs->over; });
            if (theirs->parts) return *theirs->parts;
        }
    }
    std::optional<kept_sound::Kept> parts;
    try {
        parts = make();
    } catch (...) {
        {
            const std::lock_guard guard(share.lock);
            mine->over = true;
            share.entries.erase(key);
        }
        share.done.notify_all();
        throw;
    }
    {
        // The waiting builds copy the parts from the entry they hold; it goes with the last.
        const std::lock_guard guard(share.lock);
        mine->parts = *parts;
        mine->over = true;
        share.entries.erase(key);
    }
    share.done.notify_all();
    return std::move(*parts);
}

}  // namespace piano_engine::stream::synth
