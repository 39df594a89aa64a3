#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "piano_engine/stream/synth/sound/sound.hpp"

// The sounds the process's piano engines play, each made once and shared read-only by every
// engine that plays it: a second engine of a sound pays for its own state only.
//
// How long a sound is kept: as long as an engine (or anything an engine handed it to, such as
// its look-ahead's workers) holds it, and then for a grace time, so that a sound switched away
// and back, an undone preset change or a host that rebuilds its tracks one after another does
// not pay for it again. A player switches back within seconds; a minute covers that with room
// to spare. Past the grace, or when more sounds wait than `idle_most` (a knob moved step by step
// makes a new sound at every step) or they hold more than `idle_bytes` between them, the oldest
// waiting sound goes and its memory with it. A sound about to be made first lets go of the oldest
// waiting ones until they and a sound the size of the largest made fit in `idle_bytes`: in a sweep
// of loads (a host opening a project, every track switched to another sound) the new sounds take
// the place of the old ones instead of piling up beside them for a minute. What a let-go sound
// held goes back to the system (korvane_base::trim_heap) on the share's own thread.
//
// Threads: `sound` runs on building threads, any number at once (it allocates, and may wait
// while another thread makes the same sound). Engines let a sound go from the thread that
// destroys them, never a rendering thread; that takes the share's lock briefly. A sound waiting
// out its grace is let go by a thread of the share's own, "korvane sounds", which runs only while
// some sound waits and ends once none does.
namespace piano_engine::stream::synth {

class SoundShare {
public:
    using Clock = std::chrono::steady_clock;
    struct Keeping {
        Clock::duration grace;
        std::size_t idle_most;
        std::size_t idle_bytes = static_cast<std::size_t>(-1);  // bound on Sound::bytes of those waiting
    };
    // The process's own keeping (see sound_share()): a piano sound at Final and 48 kHz counts some
    // 7 MB, so that three wait at most, and two while another is made.
    static constexpr Keeping PROCESS{std::chrono::seconds(60), 4, std::size_t{24} << 20};

    explicit SoundShare(Keeping keeping);
    // Lets go of every sound no engine plays; the others go with their last engine.
    ~SoundShare();
    SoundShare(const SoundShare&) = delete;
    SoundShare& operator=(const SoundShare&) = delete;

    // The sound named by `key` (a text that names everything it depends on): the one shared or
    // kept now, else made by `make` on this thread. Another thread asking for the same key
    // meanwhile waits for it rather than making it again; when `make` throws, the key is free
    // again and the exception goes to this caller.
    std::shared_ptr<const Sound> sound(const std::string& key, const std::function<Sound()>& make);

    // Sounds held now: played, or waiting out their grace.
    std::size_t held() const;
    // Of those, the ones no engine plays.
    std::size_t waiting() const;

    // In a forked child: this share is never touched again (its thread did not come along, and its
    // lock may have been held for good at the fork); what the child's engines let go of it is
    // dropped unseen. `before` is the share forsaken before this one, which stays reachable from
    // it. Takes no lock.
    void forsake(SoundShare* before) noexcept;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The process-wide share, made on first use with SoundShare::PROCESS and kept until the process
// ends or the module holding it is unloaded. A process forked from one with a share gets a fresh
// one on first use.
SoundShare& sound_share();

}  // namespace piano_engine::stream::synth
