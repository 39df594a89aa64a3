#include "korvane/compare/app.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "korvane/compare/time_text.hpp"
#include "korvane/midiout/port.hpp"
#include "korvane/midiout/sink.hpp"
#include "korvane/midiout/song.hpp"
#include "korvane/player/in_blocks.hpp"
#include "korvane_base/os_error.hpp"
#include "korvane_base/output_place.hpp"

namespace korvane::compare {
namespace {

// Appends `line` with one write, so that marks from two runs never interleave within a line
// and a mark already written is never rewritten.
std::expected<void, int> append_line(const std::filesystem::path& path, const std::string& line) {
    // Without waiting: a pipe of that name with no reader would otherwise hold the screen's keys
    // for ever; it is refused with the system's text like any file that cannot be opened. Reached
    // as every output is, so nothing another user planted on the way takes the marks.
    const auto opened = korvane_base::open_output(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0666);
    if (!opened) return std::unexpected(opened.error());
    const int fd = *opened;
    const ssize_t written = ::write(fd, line.data(), line.size());
    const int error = written < 0 ? errno : 0;
    ::close(fd);
    if (written < 0) return std::unexpected(error);
    if (static_cast<std::size_t>(written) != line.size()) return std::unexpected(ENOSPC);
    return {};
}

std::string trimmed(const std::string& text) {
    const auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    auto first = std::find_if_not(text.begin(), text.end(), space);
    auto last = std::find_if_not(text.rbegin(), text.rend(), space).base();
    return first < last ? std::string(first, last) : std::string();
}

}  // namespace

App::App(std::vector<Set> sets, Loaded first, player::Player player, bool level_match, std::optional<std::string> port,
         std::string status)
    : port_(std::move(port)),
      status_(std::move(status)),
      levels_(std::move(first.levels)),
      overviews_(std::move(first.overviews)),
      control_(std::move(first.control)),
      player_(std::move(player)),
      sets_(std::move(sets)),
      rate_(player_.rate()),
      level_match_(level_match) {
    start_midi();
}

std::uint64_t App::position() const noexcept {
    return heard_position(control_.position(), control_.length(), control_.gap(), player_.clock()->now(),
                          player_.stats()->frames_rendered.load(std::memory_order_relaxed));
}

void App::select(std::size_t index) noexcept {
    if (index >= versions()) return;
    version_ = index;
    control_.select(index);
}

void App::jump(double seconds) noexcept {
    control_.request_seek(jump_target(position(), seconds, rate_, control_.length()));
}

bool App::has_midi_version() const noexcept {
    const Set& s = set();
    return s.midi && !s.versions.empty() && s.versions.back().path == *s.midi;
}

void App::mark() {
    const std::int64_t origin = control_.origin();
    const std::uint64_t t = origin != clips::NONE ? static_cast<std::uint64_t>(origin) : position();
    const Set& s = set();
    const std::string line = fmt::format("{}  at {}  (heard: {})\n", s.name, time_text(static_cast<double>(t) / rate_),
                                         s.versions[version_].label);
    const std::filesystem::path folder = s.versions.front().path.parent_path();
    const std::filesystem::path file = folder.empty() ? std::filesystem::path(MARKS_FILE) : folder / MARKS_FILE;
    if (const auto written = append_line(file, line); !written) {
        status_ = fmt::format("could not write the mark: {}", korvane_base::os_error_text(written.error()));
        return;
    }
    status_ = "marked: " + trimmed(line);
}

void App::stop_midi() noexcept {
    sender_.reset();  // silences the held notes and joins the sender's thread
    sender_port_.reset();
}

void App::start_midi() {
    stop_midi();
    const Set& s = set();
    if (!s.midi || !port_) return;
    // The song first, so that an unreadable file is reported even when the port is missing too.
    auto song = midiout::Song::load(*s.midi);
    if (!song) {
        status_ = "no MIDI out: " + song.error();
        return;
    }
    auto opened = midiout::connect(*port_);
    if (!opened) {
        status_ = "no MIDI out: " + opened.error();
        return;
    }
    // A piece has its MIDI file set only together with its MIDI version, which comes last.
    const std::size_t midi_version = versions() - 1;
    sender_.emplace(midiout::Sender::start(
        std::move(*song), std::make_unique<midiout::PortSink>(std::move(opened->first)),
        position_source(control_.cells(), control_.length(), control_.gap(), midi_version, player_.clock(),
                        player_.stats(), rate_)));
    sender_port_ = std::move(opened->second);
}

void App::switch_piece(std::size_t index) {
    if (index >= sets_.size() || index == piece_) return;
    auto loaded = load(sets_[index], rate_, level_match_);
    if (!loaded) {
        status_ = loaded.error();
        return;
    }
    // The old engine falls silent at once and plays silence until the player swaps it out; the
    // player hands it to its disposal thread, off the engine thread.
    control_.set_paused(true);
    (void)player_.commands().send(player::Cmd{player::Cmd::Sound{player::ready_for_renderer(std::move(loaded->engine),
                                                                                        player_.pieces())}});
    piece_ = index;
    version_ = std::min(version_, sets_[index].versions.size() - 1);
    control_ = std::move(loaded->control);
    control_.select(version_);
    overviews_ = std::move(loaded->overviews);
    levels_ = std::move(loaded->levels);
    status_.clear();
    start_midi();
}

}  // namespace korvane::compare
