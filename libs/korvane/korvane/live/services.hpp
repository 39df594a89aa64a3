#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/chan/oneshot.hpp"
#include "korvane/live/settings.hpp"
#include "korvane/sound/engine_build.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/stream/engine.hpp"
#include "korvane_core/stream/layers.hpp"

// What the application object asks of the world outside it: the clock, engine builds, the MIDI
// ports, the desktop's shell and the error stream. The desktop program and the plug-in take
// `Services::system()`; tests hand in fakes, so that time, ports and builds are theirs to steer.
// Every function is called on the window's thread, except `build`, which runs on the build
// workers and must be safe to call from several at once.
namespace korvane::live {

using Instant = std::chrono::steady_clock::time_point;
using Built = std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string>;

struct Services {
    std::function<Instant()> now;
    std::function<Built(const EngineSpec&, const korvane_core::params::Params&, double rate)> build;
    std::function<std::vector<std::string>()> midi_in_ports;
    std::function<std::vector<std::string>()> midi_out_ports;
    // The shell: the known folders (true: documents, false: roaming application data), the
    // MIDI file dialog, the clipboard, showing a file in its folder, the system's name, opening.
    std::function<std::optional<std::filesystem::path>(bool documents)> known_folder;
    std::function<chan::OneReceiver<std::optional<std::filesystem::path>>(const std::optional<std::filesystem::path>& kept,
                                                                          const std::optional<std::filesystem::path>& loaded)>
        midi_file;
    std::function<std::expected<void, std::string>(std::string_view text)> copy;
    std::function<std::expected<void, std::string>(const std::filesystem::path& path)> show_in_folder;
    std::function<std::string()> os_version;
    std::function<std::expected<void, std::string>(std::string_view target)> open;
    ErrSink err = to_stderr;
    // Tests only: the App's layer changes go to `layer_changes` instead of the player, and
    // built engines are made ready with `layer_mix`, a mixer the test owns and renders itself.
    std::function<void(std::move_only_function<void(korvane_core::stream::layers::LayerMix&)>)> layer_changes;
    const korvane_core::stream::layers::LayerMix* layer_mix = nullptr;
    std::uint64_t seed = 0;  // where variations start
    // Nanoseconds since 1970 by the wall clock (1 before it), read by each variation; when
    // empty, variations start from `seed`.
    std::function<std::uint64_t()> wall_ns;

    // The real clock, `EngineSpec::build`, the system's ports and shell, standard error and a
    // seed from the clock.
    static Services system();
};

}  // namespace korvane::live
