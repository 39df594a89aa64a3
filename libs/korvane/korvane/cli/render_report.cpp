/*
 * Turns the figures of a render into JSON trees built in memory, then serializes each tree in one
 * go and returns the text; writing it to a file is left to the caller.
 */
#include "korvane/cli/render_report.hpp"

#include "korvane/cli/json.hpp"
#include "korvane_core/stream/engine.hpp"

namespace korvane {

using cli::Json;

std::string report_text(const Report& r) {
    Json params = Json::array();
    // Each knob is a [name, value] pair in an array, so the given order and even a repeated name
    // survive.
    for (const auto& [name, value] : r.params) params.push_back(Json::array({name, value}));

    Json stats = Json::object();
    stats["notes"] = r.notes;
    stats["oscillators"] = r.oscillators;
    stats["duration_seconds"] = r.duration_seconds;
    stats["peak_dbfs"] = r.peak_dbfs;

    Json doc = Json::object();
    doc["input"] = r.input;
    doc["output"] = r.output;
    doc["preset"] = r.preset;
    doc["quality"] = r.quality;
    doc["sample_rate"] = r.sample_rate;
    doc["params"] = std::move(params);
    doc["stats"] = std::move(stats);
    doc["render_seconds"] = r.render_seconds;
    doc["realtime_factor"] = r.realtime_factor;
    // An absent gain becomes an explicit null, so the key is there in each report.
    doc["normalized_gain_db"] = r.normalized_gain_db ? Json(*r.normalized_gain_db) : Json(nullptr);
    doc["warnings"] = r.warnings;
    return cli::pretty(doc);
}

std::string load_report_text(std::span<const korvane_core::stream::BlockCost> blocks, double rate) {
    Json list = Json::array();
    for (const auto& b : blocks) {
        Json block = Json::object();
        block["load"] = static_cast<double>(b.load);
        block["note_ons"] = b.note_ons;
        block["voices"] = b.voices;
        list.push_back(std::move(block));
    }
    Json doc = Json::object();
    // Divided as doubles: 1024 frames at a rate of 48000 give about 0.0213 seconds.
    doc["block_seconds"] = static_cast<double>(korvane_core::stream::BLOCK_FRAMES) / rate;
    doc["blocks"] = std::move(list);
    return cli::compact(doc);
}

}  // namespace korvane
