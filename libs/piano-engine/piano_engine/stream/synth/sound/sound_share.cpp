#include "piano_engine/stream/synth/sound/sound_share.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "korvane_base/heap_trim.hpp"
#include "korvane_base/per_process.hpp"

namespace piano_engine::stream::synth {
namespace {

struct Entry {
    explicit Entry(std::string k) : key(std::move(k)) {}
    std::string key;
    std::shared_ptr<const Sound> sound;  // null while it is being made
    // The handle the engines playing it share; expired while none does.
    std::weak_ptr<const Sound> played;
    bool waiting = false;  // no engine plays it: it goes at idle_since + grace
    SoundShare::Clock::time_point idle_since{};
};

}  // namespace

struct SoundShare::State : std::enable_shared_from_this<State> {
    explicit State(Keeping k) : keeping(k) {}

    // What the engines playing one sound hold, through the handles aliased on it: when the last
    // handle goes, the sound starts waiting out its grace.
    struct Use {
        Use(std::shared_ptr<State> s, std::shared_ptr<Entry> e) : state(std::move(s)), entry(std::move(e)), sound(entry->sound) {}
        ~Use() { state->let_go(entry); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        std::shared_ptr<State> state;
        std::shared_ptr<Entry> entry;
        std::shared_ptr<const Sound> sound;
    };

    // Under the lock: a handle on the made sound of `e`, shared with the engines playing it.
    std::shared_ptr<const Sound> handle(const std::shared_ptr<Entry>& e) {
        if (auto played = e->played.lock()) return played;
        auto use = std::make_shared<Use>(shared_from_this(), e);
        std::shared_ptr<const Sound> made(use, use->sound.get());
        e->played = made;
        e->waiting = false;
        return made;
    }

    bool listed(const std::shared_ptr<Entry>& e) const {
        const auto it = entries.find(e->key);
        return it != entries.end() && it->second == e;
    }

    // Under the lock: takes out the waiting sounds whose grace has run out at `now`, and the
    // oldest waiting ones past idle_most or past `room` bytes (idle_bytes unless a sound is about
    // to be made), to be let go once the lock is. The earliest end of a grace still running, if any.
    std::optional<Clock::time_point> expire(Clock::time_point now, std::vector<std::shared_ptr<const Sound>>& out,
                                            std::size_t room) {
        std::vector<std::map<std::string, std::shared_ptr<Entry>, std::less<>>::iterator> idle;
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->second->waiting) idle.push_back(it);
        std::sort(idle.begin(), idle.end(), [](auto a, auto b) { return a->second->idle_since > b->second->idle_since; });
        std::optional<Clock::time_point> next;
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < idle.size(); ++i) {
            const Entry& e = *idle[i]->second;
            const Clock::time_point ends = e.idle_since + keeping.grace;
            // Newest first: once one does not fit, none older does either.
            bytes += e.sound->bytes;
            if (closed || i >= keeping.idle_most || ends <= now || bytes > room) {
                out.push_back(std::move(idle[i]->second->sound));
                entries.erase(idle[i]);
            } else if (!next || ends < *next) {
                next = ends;
            }
        }
        return next;
    }

    void let_go(const std::shared_ptr<Entry>& e) noexcept {
        if (forsaken.load(std::memory_order_acquire)) return;
        std::vector<std::shared_ptr<const Sound>> gone;
        std::thread ended;
        {
            const std::lock_guard guard(lock);
            // Another engine took the sound up again meanwhile, or it is no longer listed.
            if (!e->played.expired() || !listed(e)) return;
            e->waiting = true;
            e->idle_since = Clock::now();
            (void)expire(e->idle_since, gone, keeping.idle_bytes);
            if (!closed && !sweeping && listed(e)) {
                ended = std::move(sweeper);
                try {
                    sweeper = std::thread([self = shared_from_this()] { self->sweep(); });
                    sweeping = true;
                } catch (const std::exception&) {
                    // No thread to be had: the next sound asked for lets the expired ones go.
                }
            }
        }
        wake.notify_all();
        // The sweeper that ran before has left its loop; it only ends now.
        if (ended.joinable()) ended.join();
    }

    void sweep() noexcept {
        pthread_setname_np(pthread_self(), "korvane sounds");
        std::unique_lock guard(lock);
        for (;;) {
            std::vector<std::shared_ptr<const Sound>> gone;
            const auto next = expire(Clock::now(), gone, keeping.idle_bytes);
            if (!gone.empty()) {
                guard.unlock();
                // The sounds' memory goes back here, not under the lock; much of it is blocks of
                // some kilobytes that the heap would keep.
                gone.clear();
                korvane_base::trim_heap();
                guard.lock();
                continue;
            }
            if (!next || closed) break;
            wake.wait_until(guard, *next);
        }
        sweeping = false;
    }

    std::shared_ptr<const Sound> sound(const std::string& key, const std::function<Sound()>& make) {
        std::vector<std::shared_ptr<const Sound>> gone;
        std::shared_ptr<Entry> mine;
        {
            std::unique_lock guard(lock);
            for (;;) {
                const auto it = entries.find(key);
                if (it == entries.end()) {
                    // Room for the new sound goes first to the sounds waiting: the oldest of them
                    // go now, before the new one takes its memory. Where no thread could be
                    // started, expired sounds go here as well.
                    (void)expire(Clock::now(), gone, keeping.idle_bytes - std::min(keeping.idle_bytes, largest));
                    mine = std::make_shared<Entry>(key);
                    entries.emplace(key, mine);
                    break;
                }
                if (it->second->sound) return handle(it->second);
                made.wait(guard);
            }
        }
        gone.clear();
        std::shared_ptr<const Sound> result;
        try {
            result = std::make_shared<const Sound>(make());
        } catch (...) {
            {
                const std::lock_guard guard(lock);
                if (listed(mine)) entries.erase(key);
            }
            made.notify_all();
            throw;
        }
        std::shared_ptr<const Sound> played;
        {
            const std::lock_guard guard(lock);
            largest = std::max(largest, result->bytes);
            mine->sound = std::move(result);
            played = handle(mine);
        }
        made.notify_all();
        return played;
    }

    void close() noexcept {
        std::vector<std::shared_ptr<const Sound>> gone;
        {
            const std::lock_guard guard(lock);
            closed = true;
            (void)expire(Clock::now(), gone, keeping.idle_bytes);
        }
        wake.notify_all();
        made.notify_all();
        if (sweeper.joinable()) sweeper.join();
    }

    const Keeping keeping;
    mutable std::mutex lock;
    std::condition_variable made;  // a sound was made, or its making failed
    std::condition_variable wake;  // a sound started waiting, or the share closes
    std::map<std::string, std::shared_ptr<Entry>, std::less<>> entries;
    std::size_t largest = 0;  // the most bytes a sound made here holds
    std::thread sweeper;
    bool sweeping = false;
    bool closed = false;
    std::atomic<bool> forsaken{false};
    SoundShare* forsaken_before = nullptr;
};

SoundShare::SoundShare(Keeping keeping) : state_(std::make_shared<State>(keeping)) {}

SoundShare::~SoundShare() {
    if (!state_->forsaken.load(std::memory_order_acquire)) state_->close();
}

std::shared_ptr<const Sound> SoundShare::sound(const std::string& key, const std::function<Sound()>& make) {
    return state_->sound(key, make);
}

std::size_t SoundShare::held() const {
    const std::lock_guard guard(state_->lock);
    return state_->entries.size();
}

std::size_t SoundShare::waiting() const {
    const std::lock_guard guard(state_->lock);
    return static_cast<std::size_t>(
        std::ranges::count_if(state_->entries, [](const auto& entry) { return entry.second->waiting; }));
}

void SoundShare::forsake(SoundShare* before) noexcept {
    state_->forsaken_before = before;
    state_->forsaken.store(true, std::memory_order_release);
}

// The process's share, replaced in a forked child.
SoundShare& sound_share() {
    static korvane_base::PerProcess<SoundShare> kept(
        "the piano's sound share: the fork handler could not be registered",
        [] { return new SoundShare(SoundShare::PROCESS); });
    return kept.get();
}

}  // namespace piano_engine::stream::synth
