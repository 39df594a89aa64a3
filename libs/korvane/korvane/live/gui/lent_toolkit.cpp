/*
 * Lets a Gui take over a caller's toolkit and hands back the one it held before.
 */
#include "korvane/live/gui/gui.hpp"

namespace korvane::live::gui {

Gui::Gui(std::unique_ptr<App> app, NoToolkit) : app_(std::move(app)) {}

std::unique_ptr<kit::Toolkit> Gui::lend_toolkit(std::unique_ptr<kit::Toolkit> toolkit) {
    std::swap(toolkit, toolkit_);
    return toolkit;
}

}  // namespace korvane::live::gui
