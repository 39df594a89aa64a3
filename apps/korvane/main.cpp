#include <string>
#include <vector>

#include "korvane/live/gui/gui_main.hpp"

int main(int argc, char** argv) {
    // Linux hands the program its arguments here; the start-up reads them as bytes.
    const std::vector<std::string> arguments(argv, argv + argc);
    return korvane::gui_main(arguments);
}
