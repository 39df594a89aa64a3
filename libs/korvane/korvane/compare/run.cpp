#include "korvane/compare/run.hpp"

#include <cstdio>
#include <string>

#include "korvane/compare/list.hpp"
#include "korvane/compare/load.hpp"
#include "korvane/compare/set.hpp"
#include "korvane/player/player.hpp"

namespace korvane::compare {
namespace {

CommandFailure failure(std::string text) { return CommandFailure{2, std::move(text)}; }

Outcome list(const CompareArgs& args) {
    // Lengths read the same whether or not a device is there: without one, the usual rate.
    const auto asked = player::output_rate(player::Mode::Shared, 0);
    const double rate = asked ? *asked : 48000.0;
    const auto files = collect(args.paths);
    if (!files) return std::unexpected(failure(files.error()));
    for (const Set& set : group(*files)) {
        // One piece at a time: each is dropped before the next is decoded.
        const auto loaded = load(set, rate, !args.no_match);
        if (!loaded) return std::unexpected(failure(loaded.error()));
        const std::string text = listed_piece(set, *loaded, rate);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    return {};
}

}  // namespace

Outcome run(const CompareArgs& args) {
    if (args.list) return list(args);
    return std::unexpected(failure("the compare subcommand is not part of this build yet"));
}

}  // namespace korvane::compare
