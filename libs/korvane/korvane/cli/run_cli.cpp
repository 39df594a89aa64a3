#include "korvane/cli/run_cli.hpp"

#include <cstdio>
#include <string>

#include "korvane/cli/listings.hpp"
#include "korvane/cli/loudness.hpp"
#include "korvane/midiout/send.hpp"
#include "korvane/compare/run.hpp"
#include "korvane/play/run.hpp"
#include "korvane/video/run.hpp"
#include "korvane/text/printable.hpp"

namespace korvane {
namespace {

// Writes the whole text at once; a closed stream is ignored (the status still tells).
void print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

std::uint8_t finish(const Outcome& outcome) {
    if (outcome) return 0;
    // An error sentence may quote a name from outside (a file, a port): it is one line, so no
    // character of such a name may reach the terminal as a control.
    print(stderr, "error: " + text::printable(outcome.error().message) + "\n");
    return outcome.error().status;
}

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
        print(stdout, cli::presets_listing(a.json));
        return 0;
    }
    std::uint8_t operator()(const ParamsArgs& a) const {
        auto text = cli::params_listing(a.json);
        if (!text) return finish(std::unexpected(CommandFailure{1, text.error()}));
        print(stdout, *text);
        return 0;
    }
    std::uint8_t operator()(const LoudnessArgs& a) const { return finish(cli::run_loudness(a, stdout)); }
    std::uint8_t operator()(const SelectionsArgs& a) const {
        print(stdout, cli::selections_listing(a.json));
        return 0;
    }
};

}  // namespace

std::uint8_t run_cli(Command command) { return std::visit(Dispatch{}, command); }

}  // namespace korvane
