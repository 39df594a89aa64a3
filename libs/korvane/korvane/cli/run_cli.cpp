#include "korvane/cli/run_cli.hpp"

#include <cstdio>
#include <string>

#include "korvane/cli/listings.hpp"
#include "korvane/cli/loudness.hpp"
#include "korvane/files/standard_output.hpp"
#include "korvane/midiout/send.hpp"
#include "korvane/compare/run.hpp"
#include "korvane/play/run.hpp"
#include "korvane/video/run.hpp"
#include "korvane/text/printable.hpp"

namespace korvane {
namespace {

std::uint8_t finish(const Outcome& outcome) {
    if (outcome) return 0;
    // An error sentence may quote a name from outside (a file, a port): it is one line, so no
    // character of such a name may reach the terminal as a control. A closed error stream is
    // ignored: the status still tells.
    const std::string line = "error: " + text::printable(outcome.error().message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return outcome.error().status;
}

// A listing, written whole; whether it went out is judged once the command is over.
void print(const std::string& text) { (void)print_result(text); }

struct Dispatch {
    std::uint8_t operator()(const RenderArgs& a) const { return finish(run_render(a)); }
    std::uint8_t operator()(const video::VideoArgs& a) const {
        auto made = video::run(a);
        if (!made) return finish(std::unexpected(CommandFailure{2, std::move(made.error())}));
        return 0;
    }
    std::uint8_t operator()(const play::PlayArgs& a) const {
        auto played = play::run(a);
        if (!played) return finish(std::unexpected(CommandFailure{2, std::move(played.error())}));
        return 0;
    }
    std::uint8_t operator()(const compare::CompareArgs& a) const { return finish(compare::run(a)); }
    std::uint8_t operator()(const midiout::SendArgs& a) const {
        auto sent = midiout::run(a);
        if (!sent) return finish(std::unexpected(CommandFailure{2, std::move(sent.error())}));
        return 0;
    }
    std::uint8_t operator()(const RoomArgs& a) const { return finish(write_room(a)); }
    std::uint8_t operator()(const PresetsArgs& a) const {
        print(cli::presets_listing(a.json));
        return 0;
    }
    std::uint8_t operator()(const ParamsArgs& a) const {
        auto text = cli::params_listing(a.json);
        if (!text) return finish(std::unexpected(CommandFailure{1, text.error()}));
        print(*text);
        return 0;
    }
    std::uint8_t operator()(const LoudnessArgs& a) const { return finish(cli::run_loudness(a)); }
    std::uint8_t operator()(const SelectionsArgs& a) const {
        print(cli::selections_listing(a.json));
        return 0;
    }
};

}  // namespace

std::uint8_t run_cli(Command command) {
    const std::uint8_t status = std::visit(Dispatch{}, command);
    if (status != 0) return status;
    return finish_output();
}

std::uint8_t finish_output() {
    if (auto why = unwritten_results()) return finish(std::unexpected(CommandFailure{2, cannot_write_output(*why)}));
    return 0;
}

}  // namespace korvane
