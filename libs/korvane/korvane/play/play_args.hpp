#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "korvane/sound/sound_args.hpp"

namespace korvane::play {

// The play subcommand's options as the command line gave them.
struct PlayArgs {
    std::optional<std::filesystem::path> file;  // a MIDI file streamed as if live
    std::optional<std::string> midi_in;         // part of a MIDI input port's name
    std::optional<std::uint16_t> osc_in;        // UDP port for OSC on this machine
    bool list = false;                          // list the MIDI input ports, then end
    double delay = 0.02;                        // render-ahead asked of the player, s
    std::optional<double> duration;             // stop after this much output, s
    float volume = 0;                           // dB ahead of the player's limiter
    bool silent = false;
    bool exclusive = false;
    SoundArgs sound;                            // the sound options, flattened
};

}  // namespace korvane::play
