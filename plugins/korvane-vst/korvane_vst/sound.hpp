#pragma once
// The audio side of the plug-in and its hand-over between the host's threads.
//
// `Sound` is what the host's audio thread renders: the host render taken out of the hosted
// application and two scratch channels for hosts that give fewer than two output channels. It is
// built with the application, off the audio thread, and never grows afterwards.
//
// `SoundSlot` hands a `Sound` to `process` without a lock: `process` marks itself inside, loads
// the current pointer, renders and marks itself out; a swap publishes the new pointer and, when a
// `process` may still hold the old one, sleeps in short steps until that call has left, then
// destroys the old sound on the swapping thread. So the audio thread never waits, allocates or
// frees, and a swap waits at most for one `process` call. Hosts call `process` from one thread at
// a time; swaps come from the host's other threads, never from inside `process`.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "korvane/player/host_render.hpp"

namespace korvane_vst {

struct Sound {
    static constexpr std::size_t SCRATCH = 8192;

    explicit Sound(std::unique_ptr<korvane::player::HostRender> host_render) noexcept
        : render(std::move(host_render)) {}

    std::unique_ptr<korvane::player::HostRender> render;
    std::array<float, SCRATCH> left{};
    std::array<float, SCRATCH> right{};
};

class SoundSlot {
public:
    SoundSlot() = default;
    SoundSlot(const SoundSlot&) = delete;
    SoundSlot& operator=(const SoundSlot&) = delete;
    ~SoundSlot() { swap(nullptr); }

    // The audio thread: `enter` gives the current sound (null when there is none) and must be
    // paired with `leave` once the call no longer touches it.
    Sound* enter() noexcept {
        calls_.fetch_add(1, std::memory_order_seq_cst);
        return current_.load(std::memory_order_seq_cst);
    }
    void leave() noexcept { calls_.fetch_add(1, std::memory_order_release); }

    // Any other thread: puts `next` in place (null for none) and destroys the sound it replaces
    // once no `process` can hold it any more. Not called by two threads at once (the plug-in
    // swaps under its kept record's lock).
    void swap(std::unique_ptr<Sound> next) noexcept;

    // The frames `process` delays the host's notes by, kept with the sound; 0 without one.
    std::uint32_t latency() const noexcept { return latency_.load(std::memory_order_acquire); }

    // Whether a sound is in place (for the other threads' bookkeeping).
    bool present() const noexcept { return current_.load(std::memory_order_acquire) != nullptr; }

private:
    std::atomic<Sound*> current_{nullptr};
    // Odd while a `process` call is inside: each call adds one on entry and one on leaving.
    std::atomic<std::uint64_t> calls_{0};
    std::atomic<std::uint32_t> latency_{0};
};

}  // namespace korvane_vst
