#pragma once
// The probe's editor step: the instrument's editor opened in an X11 window of the probe's own,
// driven by the probe's run loop as a Linux host drives it.
//   editor [--seconds S] [--size WxH] [--screenshot OUT.png] [--click X,Y] [--key NAME]
//          [--terminate-after S] [--remove-in-edit]
// Clicks and keys go through XTest at a quarter of the run (X, Y in editor pixels; NAME an X
// keysym name); the screenshot is the editor's window read back at the end. JSON lines on
// standard output: the view's answers, each resizeView, the handler's calls, and at the end the
// number of callbacks after which the probe's own GL binding was not current.
#include <span>
#include <string>

#include "korvane_vst/vst3/interfaces.hpp"
#include "probe/host_objects.hpp"

namespace probe {

// False with an "error: " sentence on standard error when the words are wrong or there is no
// display.
bool editor(korvane_vst::vst3::IComponent& component, JsonLinesHandler& handler, std::span<const std::string> words);

}  // namespace probe
