#pragma once
#include <functional>

// The hold a test installs in every render, kept apart from the progress line that draws it so
// that renders in lower layers (a video's sound) can call it too. Any thread; installing copies
// the function, calling it allocates a copy of it.
namespace korvane::cli {

// A test in a terminal must see the line while a render works, however fast the machine, and a
// test of a refusal that no render ran: a test program installs here what each render calls, on
// its own thread, when it passes half its work or ends, before it goes on (the line keeps drawing
// meanwhile). Empty by default; the tool installs nothing.
void on_half_rendered(std::function<void()> hold);

// What a render that keeps no RenderProgress (a video's sound) calls, on its own thread, once as
// it passes half its work or ends: runs what `on_half_rendered` installed, if anything.
void half_rendered();

}  // namespace korvane::cli
