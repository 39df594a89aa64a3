#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "korvane/touch/touch.hpp"
#include "korvane/video/draw/look.hpp"
#include "korvane/video/make/files.hpp"
#include "korvane/video/make/progress.hpp"

// The whole making of one song video, from the MIDI file to the finished MP4 in the videos
// folder. The tool calls `make` on its main thread; the desktop program on its video job thread.
// Either way the job runs to its end on the calling thread, creates no thread itself (the picture
// encoder has its own), and shares only the progress record with its owner. It allocates the
// song, the sound and the encoder's buffers.
namespace korvane::video::make {

// Bytes free for the user on a path's file system, or nothing when that can't be told.
using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// One video to make. The job owns it for its whole run.
struct Job {
    std::filesystem::path midi;    // the MIDI file
    std::filesystem::path folder;  // the videos folder; may be relative, may not exist yet
    // What the failures call the video: the name the user asked for (the tool's -o, as typed),
    // or, when empty, the name the job chooses in the folder.
    std::filesystem::path named{};
    std::optional<touch::Touch> touch;  // velocities through this curve; none for the tool
    EngineMaker engine;            // called once, with the sound's rate
    draw::Look look;
    bool hardware = true;  // let the graphics hardware's encoder try first
    int threads = 0;       // the picture encoder's threads; 0 for one a core (tests fix it for equal files)
    // Tests of the software retry and of a missing encoder; no front end sets them.
    std::optional<std::uint64_t> test_stop;  // with `hardware`, the first attempt fails at this picture
    bool no_encoder = false;                 // behave as if the system had no H.264 encoder
    FreeSpace free_space_of = free_space;    // tests give their own
};

// A saved video.
struct Made {
    std::filesystem::path path;  // absolute when the folder could be made absolute
    std::string levelled;        // the sound's levelling, one line
    double seconds = 0.0;        // the video's length: the song and its end card or rest
    double took = 0.0;           // seconds from the start of `make` to the saved file
    bool fallback = false;       // the hardware's encoder failed and the software made the video
};

// Bytes a video of `seconds` needs on the drive: 8,192,000 bit/s of pictures and sound, times
// 2.4 for the encoder's passing files and the index move, and 50 MB to spare.
std::uint64_t space_needed(double seconds) noexcept;

// Makes the video, or gives one sentence for the user saying why it could not be made; once the
// video has its name, the sentence names it ("The video couldn't be made: {video}: {why}.",
// "The video couldn't be finished ({video}: {why}).", "The video couldn't be saved ({video}:
// {why}).", a failure of the file itself with the system's reason alone). After
// any outcome only the finished video remains of the job's files (and the videos folder, once
// made); the video never replaces another file: a name taken meanwhile gives the next free one.
// `progress.permille` reaches 1000 only once the video is saved under its name.
std::expected<Made, std::string> make(Job job, Progress& progress);

}  // namespace korvane::video::make
