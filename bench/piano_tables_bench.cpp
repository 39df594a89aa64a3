// First-use cost of the measured piano and guitar documents (a parse of the embedded text, as the
// accessors do once per process) and the cost of the voicing look-up the note model makes for
// every partial.
#include <benchmark/benchmark.h>

#include "piano_engine/embedded/tables.hpp"
#include "piano_engine/ping/ping.hpp"
#include "piano_engine/regulate/regulation.hpp"
#include "piano_engine/residual/residual.hpp"
#include "piano_engine/ring/ring.hpp"
#include "piano_engine/tonematch/tonematch.hpp"
#include "piano_engine/voicing/voicing.hpp"

using namespace piano_engine;

namespace {

// The reader that builds the table of each document, by file name.
bool parse_by_name(std::string_view name, std::string_view text) {
    if (name.starts_with("voicing") || name.starts_with("guitar")) return voicing::Voicing::parse_with(text).has_value();
    if (name == "regulation.json" || name == "strike.json" || name == "top_level.json")
        return regulate::Regulation::parse(text).has_value();
    if (name == "ring.json") return ring::RingTable::parse(text).has_value();
    if (name == "ring_tone.json") return ring::RingTone::parse(text).has_value();
    if (name == "ping.json") return ping::Ping::parse(text).has_value();
    if (name == "tone_match.json" || name == "even_tone.json") return tonematch::ToneMatch::parse(text).has_value();
    if (name.starts_with("residual")) return residual::Residual::parse(text).has_value();
    return residual::ThumpRows::parse(text).has_value();
}

void BM_FirstUseParse(benchmark::State& state) {
    const auto& file = embedded::tables::files()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::string(file.name));
    for (auto _ : state) benchmark::DoNotOptimize(parse_by_name(file.name, file.bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes.size()));
}
BENCHMARK(BM_FirstUseParse)->DenseRange(0, static_cast<int>(embedded::tables::files().size()) - 1)->Unit(benchmark::kMicrosecond);

void BM_VoicingPartial(benchmark::State& state) {
    const voicing::Voicing* grand = voicing::Voicing::grand();
    if (grand == nullptr) {
        state.SkipWithError("no grand voicing");
        return;
    }
    std::uint8_t key = 21;
    std::size_t k = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(grand->partial(key, 70.0, k, 27.5 * static_cast<double>(key - 20) * static_cast<double>(k)));
        k = k % 12 + 1;
        key = static_cast<std::uint8_t>(key == 108 ? 21 : key + 1);
    }
}
BENCHMARK(BM_VoicingPartial);

}  // namespace
