#pragma once
#include <source_location>
#include <string_view>

namespace korvane_base {

// Called by `fatal` before the program stops: a window program shows the text in a message box,
// a full-screen terminal program gives the terminal back. A hook may itself end the process;
// if it returns, `fatal` goes on to abort. Hooks chain: whoever installs one keeps the previous
// hook and calls it when done.
using FatalHook = void (*)(std::string_view text, const std::source_location& where) noexcept;

// Installs `hook` (null for none) and returns the one it replaces. Safe from any thread; the
// hook is read once per `fatal`.
FatalHook set_fatal_hook(FatalHook hook) noexcept;

// Stops the program on a programming error (a broken invariant that no input can cause).
// The text goes to stderr; a failing stderr is ignored, since a desktop program or a plug-in
// may have none. Then the installed hook, if any, runs, and the process aborts.
[[noreturn]] void fatal(std::string_view text,
                        std::source_location where = std::source_location::current()) noexcept;

}  // namespace korvane_base
