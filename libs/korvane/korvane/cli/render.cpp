#include "korvane/cli/render.hpp"

namespace korvane {

// This build parses the render command line but does not render yet.
Outcome run_render(const RenderArgs&) {
    return std::unexpected(CommandFailure{2, "the render subcommand is not part of this build yet"});
}

}  // namespace korvane
