#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "korvane/live/heard_sound.hpp"
#include "korvane/live/records.hpp"
#include "korvane_core/loudness/file_level.hpp"

// The job of a file render: the loaded MIDI file played offline with the heard layers and
// written as a numbered FLAC file in the recordings folder. It runs on the render's own thread
// with copies of everything it needs; it shares only the progress and stage cells and the stop
// flag.
namespace korvane::live {

struct FileRenderJob {
    korvane_core::loudness::FileLevel level;
    std::filesystem::path midi;
    std::filesystem::path folder;
    HeardLayers heard;
    touch::Touch curve;
    std::string base;     // "{file word of the file}_{file word of the preset}"
    std::string without;  // ", without A and C (muted or not soloed)", or empty
    EngineSpec spec;
    BuildEngine build;
    std::shared_ptr<std::atomic<std::uint32_t>> progress;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<RenderStage>> stage;
    double rate = 48000.0;
    bool ring_out = false;
};

// Runs the job: the message and the written file, or why nothing was written. A stop seen
// before anything is written gives "The render was stopped. Nothing was written.".
Rendering::Result render_file_job(FileRenderJob job);

// The render's progress in words, on its button (`button`) or in the line of notes under the
// counters: the percentage while the song is rendered, then the stage it finishes with.
std::string render_progress(const Rendering& rendering, bool button);

// The slots that are on but not heard, for the message: every slot that is on while the other
// sound of a comparison is heard; else, with a soloed slot, those on and either not soloed or
// muted; else those on and muted. Empty when none.
std::string without_text(const std::array<bool, SLOTS>& on, const std::array<bool, SLOTS>& solo,
                         const std::array<bool, SLOTS>& mute, bool hearing_compared);

}  // namespace korvane::live
