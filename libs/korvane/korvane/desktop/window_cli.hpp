#pragma once
#include <expected>
#include <span>
#include <string>

#include "korvane/cli/parser.hpp"
#include "korvane/live/live_args.hpp"

// The desktop program's command line: an optional MIDI file and the options that choose its
// inputs, output, delay, settings file, sound and a video to make at start. The program has no
// console, so nothing here prints: help, the version and usage errors come back as texts for a
// message box. Main thread, at start-up (and in a plug-in, each time it builds its application).
namespace korvane {

struct WindowCli {
    // `command` with the desktop's version, about line and arguments in their help order: the
    // file, the input and output options, the sound options, --settings, the video options.
    static cli::Program augment_args(cli::Program command);

    // The command as the start-up uses it: named for the running product, its usage lines
    // naming the program by the file name of `process_args[0]`.
    static cli::Program command(std::string_view first_argument);

    // The options from the process's arguments (the program's own path first). A --preset
    // typed together with --make-video is handed, exactly as typed, to the video, and the
    // window's sound starts from "default". The help, the version line and every usage error
    // come back as a Stop with status 2, the desktop's status for all three.
    static std::expected<live::LiveArgs, cli::Stop> read(std::span<const std::string> process_args);
};

}  // namespace korvane
