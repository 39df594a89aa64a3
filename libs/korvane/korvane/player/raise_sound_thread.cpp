/*
 * Asks the platform layer for high priority for the calling thread.
 */
#include "korvane/player/raise_sound_thread.hpp"

#include "platform/thread.hpp"

namespace korvane::player {

void raise_sound_thread() noexcept { platform::thread::raise(platform::thread::Priority::High); }

}  // namespace korvane::player
