#pragma once

// The process-wide handlers that give a terminal back when the program stops abnormally: the
// crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) restore it and then take the action
// that was theirs before (the default, or a sanitizer's report); `korvane_base::fatal`'s hook
// restores it, writes the stop text again where the normal screen shows it, and runs the hook
// installed before. Installed on the first `guard`, kept for the life of the process.
namespace platform::term {

class Terminal;

namespace last_resort {

// `terminal` is now the one given back. Main thread.
void guard(Terminal* terminal) noexcept;
// `terminal` is going away: nothing is given back for it any more.
void release(Terminal* terminal) noexcept;

}  // namespace last_resort
}  // namespace platform::term
