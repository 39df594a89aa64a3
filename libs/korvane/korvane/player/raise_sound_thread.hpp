#pragma once

namespace korvane::player {

// Raises the scheduling priority of the calling thread for sound work: real-time FIFO
// scheduling when the system grants it, else a higher share of the normal scheduler. Either
// request may be refused (no rights, a container); the thread then simply keeps its priority.
void raise_sound_thread() noexcept;

}  // namespace korvane::player
