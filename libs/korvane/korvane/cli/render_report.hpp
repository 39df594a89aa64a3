#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "korvane_core/stream/offline.hpp"

// The two machine-readable files a single render can leave beside its audio: the render report
// (what was rendered, with which knob values, how long it took, how the level was set) and the
// load report (what each 1024-frame block cost). Nothing reads them back. Called by the render
// command on its own thread; each text is allocated whole.
namespace korvane {

struct Report {
    std::string input;   // paths as shown to the user
    std::string output;
    std::string preset;   // the --preset text as stored, also with --preset-file
    std::string quality;  // "draft", "regular" or "final"
    std::uint32_t sample_rate = 0;
    std::vector<std::pair<std::string, double>> params;  // every knob, in table order
    std::uint64_t notes = 0;
    std::uint64_t oscillators = 0;
    double duration_seconds = 0.0;
    double peak_dbfs = 0.0;  // -inf (written null) for an all-zero take
    double render_seconds = 0.0;
    double realtime_factor = 0.0;
    std::optional<double> normalized_gain_db;
    std::vector<std::string> warnings;
};

// The report's pretty JSON text, its keys in the record's order, no line end after the last brace.
std::string report_text(const Report& report);

// The load report's compact JSON text: the block length (1024 / rate; null when not finite) and
// one object per block, each load widened to a double.
std::string load_report_text(std::span<const korvane_core::stream::BlockCost> blocks, double rate);

}  // namespace korvane
