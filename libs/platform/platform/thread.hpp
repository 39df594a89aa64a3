#pragma once
#include <string_view>

// Scheduling of the calling thread. Called by the threads themselves as they start: the live
// player's engine thread and silent pacer (Audio), its service threads and the layer workers
// (High); background jobs lower themselves. No call allocates; refusals by the system are ignored.
namespace platform::thread {

enum class Priority {
    // "highest normal": above ordinary threads, below the audio ones.
    High,
    // time-critical sound work: the thread that renders ahead of the output device.
    Audio,
};

// Raises the calling thread: real-time FIFO scheduling when the system grants it (Audio 20,
// High 10), else ten (Audio) or two (High) nice steps up. Either request may be refused (no
// rights, a container); the thread then keeps its priority. errno is left as it was.
void raise(Priority priority) noexcept;

// Lowers the calling thread by `nice_steps` nice steps (at most to 19), for background work such
// as a video job; the threads it starts afterwards inherit the lower priority. A refusal is
// ignored; errno is left as it was.
void lower(int nice_steps) noexcept;

// Names the calling thread for debuggers and `top`: the first 15 bytes of `name`, the most the
// kernel keeps.
void set_name(std::string_view name) noexcept;

}  // namespace platform::thread
