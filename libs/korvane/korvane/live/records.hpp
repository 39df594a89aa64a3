#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "korvane_core/params/params.hpp"

#include "korvane/live/dialog.hpp"
#include "korvane/live/file_play.hpp"

// Records of the application object whose contents belong to the playback, takes, renders,
// dialogs and preset comparison. The application core only holds their places (none at start)
// and drops them; the code that fills them gives them their members.
namespace korvane::live {

// An output recording being collected.
struct Take {};
// The running file render.
struct Rendering {};
// A running comparison with another preset: the other sound, the own sound as it was when the
// comparison began, and which sliders differ between them.
struct Compare {
    std::string name;
    korvane_core::params::Params theirs;
    korvane_core::params::Params yours;
    std::string your_name;
    std::vector<std::pair<std::string_view, std::string_view>> differences;  // (group title, knob)
    std::vector<std::string_view> held_back;
    double share = 0.0;
    bool theirs_layered = false;
    bool hidden_differ = false;
    bool hearing_theirs = false;
    bool changed = false;

    // True for the knobs that no slider shows.
    static bool unseen(std::string_view knob) noexcept;
};

}  // namespace korvane::live
