/*
 * Opens MIDI files and runs their playback. Loading reads and parses the file, draws its loudness
 * overview, and stores that with a song for MIDI out and a transport in `file_play`; the seeking
 * and stopping methods act on that and do nothing while it is empty. Holding silences the file but
 * keeps it open, stopping also discards it. A stopped or finished transport is not restarted: the
 * file is loaded again and its settings are put back.
 */
#include "korvane/live/file_play.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/live/sentence.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/midi/parse.hpp"

namespace korvane::live {
namespace {

using korvane_core::midi::Event;
using Tag = korvane_core::midi::EventKind::Tag;

// The overview's shortest length: a file without events, or with all of them at its very
// start, still spreads over the columns without dividing by zero.
constexpr double SHORTEST = 0.001;

// Takes the events to be in time order, so the last one's time is the length.
double file_length(std::span<const Event> events) noexcept { return events.empty() ? 0.0 : events.back().time; }

std::string shown_name(const std::filesystem::path& path) { return text::lossy_utf8(path.filename().string()); }

}  // namespace

std::string playing_sentence(const std::filesystem::path& path) { return fmt::format("Playing {}.", shown_name(path)); }

// Follows each key from strike to release, with the sustain pedal taken into account, and adds the
// note's level to every column it touches. Overlapping notes add up, and the sums are not scaled
// to a fixed range.
Overview note_overview(std::span<const Event> events) {
    Overview columns{};
    double length = file_length(events);
    // Written as a negation so that a length that is not a number is replaced too.
    if (!(length > SHORTEST)) length = SHORTEST;
    auto column = [length](double t) -> std::size_t {
        const double at = t / length * static_cast<double>(OVERVIEW_COLUMNS);
        // Catches negative and NaN places before the conversion to an unsigned index. The upper
        // limit below is needed because a time equal to the length would land one past the last
        // column.
        if (!(at > 0.0)) return 0;
        return static_cast<std::size_t>(std::min(at, static_cast<double>(OVERVIEW_COLUMNS - 1)));
    };

    enum class State : std::uint8_t { Silent, Sounding, Held };
    struct Key {
        double start = 0.0;
        float level = 0.0f;
        State state = State::Silent;
    };
    // Keys are told apart by number alone, so a second strike of the same number ends the first
    // note.
    std::array<Key, 128> keys{};
    bool sustain = false;
    auto end = [&](Key& key, double t) {
        // Both end columns are included, so even a note of no length shows in one. With 80 columns
        // over 8 s, a note from 1 s to 1.5 s fills columns 10 to 15.
        const std::size_t last = column(std::max(t, key.start));
        for (std::size_t c = column(key.start); c <= last; ++c) columns[c] += key.level;
        key.state = State::Silent;
    };

    for (const Event& e : events) {
        switch (e.kind.tag()) {
            case Tag::NoteOn: {
                Key& key = keys[e.kind.key() & 0x7F];
                if (key.state != State::Silent) end(key, e.time);
                const auto v = static_cast<float>(e.kind.velocity());
                // The level is the velocity squared, which sets loud notes apart: 64 gives 4096,
                // and 127 gives 16129, about four times as much.
                key = Key{e.time, v * v, State::Sounding};
                break;
            }
            case Tag::NoteOff: {
                Key& key = keys[e.kind.key() & 0x7F];
                // With the pedal down a release only marks the note as held; it keeps filling
                // columns until the pedal rises, the key is struck again or the file ends.
                if (sustain) {
                    if (key.state == State::Sounding) key.state = State::Held;
                } else if (key.state != State::Silent) {
                    end(key, e.time);
                }
                break;
            }
            case Tag::Sustain:
                // Values from 64 up mean pedal down, by MIDI custom. On the way up only held notes
                // end; keys still pressed go on sounding.
                if (e.kind.value() >= 64) {
                    sustain = true;
                } else {
                    for (Key& key : keys)
                        if (key.state == State::Held) end(key, e.time);
                    sustain = false;
                }
                break;
            default:
                break;
        }
    }
    // Notes that were never released last to the end of the file.
    for (Key& key : keys)
        if (key.state != State::Silent) end(key, length);
    return columns;
}

void App::load_file(const std::filesystem::path& path, bool play) {
    // Only failure is worded here; on success `try_load_file` has set the status itself.
    if (auto loaded = try_load_file(path, play); !loaded) {
        status = fmt::format("{} can't be played: {}.", shown_name(path), without_stops(loaded.error()));
    }
}

std::expected<void, std::string> App::try_load_file(const std::filesystem::path& path, bool play) {
    // The old file goes before the new one is read, so after a failed load no file is open and
    // MIDI out is off.
    stop_file();
    const std::string name = shown_name(path);
    const auto bytes = korvane_base::read_document(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto parsed = korvane_core::midi::parse(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!parsed) return std::unexpected(parsed.error());
    // Without a player the file is only read and parsed: the call succeeds, but `file_play` stays
    // empty and the status is unchanged.
    if (!player) return {};

    std::vector<Event> events = std::move(parsed->events);
    // Overview, song and length are all taken now, because starting the transport moves the events
    // away.
    const Overview overview = note_overview(events);
    midiout::Song song = midiout::Song::from_events(events);
    const double length = file_length(events);
    std::optional<player::Transport> transport;
    if (play) {
        // The file's time 0 sounds one render-ahead delay from now.
        transport.emplace(player::Transport::start(player->feed(), std::move(events)));
        status = playing_sentence(path);
    } else {
        transport.emplace(player::Transport::ready(player->clock(), length));
        status = fmt::format("Opened {}. Click Play (or press Space) to hear it.", name);
    }
    file_play.emplace(FilePlay{std::nullopt, path, overview, std::move(song), std::move(*transport), std::nullopt});
    return {};
}

void App::stop_file() {
    // Holding comes first, while the transport and the sender still exist to be stopped and let
    // go.
    hold_file();
    file_play.reset();
}

void App::hold_file() {
    if (file_play) {
        // Stopping before the panic keeps the transport from sounding new notes after the silence.
        file_play->transport.stop();
        if (player) player->panic();
        // The follower lets go of its notes; MIDI out is off from here on.
        file_play->sender.reset();
    }
    // From here on the steps run even with no file open, so MIDI out ends up off in every case.
    if (osc_in) osc_in->route(std::nullopt);
    midi_out_on = false;
    midi_out_flag->store(false, std::memory_order_relaxed);
    // The player's mute is set back to the user's own choice, whatever it was during MIDI out.
    if (player) player->stats()->mute.store(muted ? 1 : 0, std::memory_order_relaxed);
}

void App::rebind_file(double at) {
    if (!file_play || !player) return;
    // The place moves over in seconds: the new player may run at another rate.
    auto& transport = file_play->transport;
    // The old transport's length is read before the assignment replaces it. The new one is ready
    // at `at` but not playing.
    transport = player::Transport::ready(player->clock(), transport.length(), at);
}

void App::set_origin(bool on, double seconds) {
    if (!file_play) return;
    if (!on) {
        // Clearing the start point leaves the playing position where it is.
        file_play->start_point.reset();
        return;
    }
    // NaN is turned into 0 first, since clamp would let it through. In a 90 s file, 120 becomes 90
    // and -5 becomes 0.
    const double at = std::clamp(std::isnan(seconds) ? 0.0 : seconds, 0.0, file_play->transport.length());
    file_play->start_point = at;
    file_play->transport.seek(at);
}

void App::jump_file(double seconds) {
    if (!file_play) return;
    auto& transport = file_play->transport;
    // `seconds` is relative, and negative goes back: -10 at position 3 s lands on 0.
    transport.seek(std::clamp(transport.position() + seconds, 0.0, transport.length()));
}

void App::to_origin() {
    if (!file_play || !file_play->start_point) return;
    auto& transport = file_play->transport;
    transport.seek(std::clamp(*file_play->start_point, 0.0, transport.length()));
}

void App::play_or_stop_file() {
    if (!file_play) {
        // With nothing to play, the button offers the file list instead.
        open_midi_list();
        return;
    }
    auto& transport = file_play->transport;
    if (transport.stopped() || transport.ended()) {
        // Playing takes a new transport: the file is read again, and what the user set for it
        // (the start point, MIDI out) is put back.
        const auto path = file_play->path;
        // These are copies because `load_file` empties `file_play` and clears `midi_out_on` before
        // it reads the file.
        const auto start_point = file_play->start_point;
        const bool midi_out = midi_out_on;
        load_file(path, true);
        // Setting the start point also seeks there, so playing begins from it. If the load failed
        // there is no file, and this does nothing.
        if (start_point) set_origin(true, *start_point);
        if (midi_out) set_midi_out(true);
        return;
    }
    set_midi_out(false);
    // `file_play` is kept, so the next press finds a stopped transport and takes the branch above.
    transport.stop();
    if (player) player->panic();
    status = "Stopped. Play starts again from the start point, or from the beginning.";
}

void App::open_midi_list() {
    // The 0 is the list's argument, which plays no part in building the MIDI file rows.
    open_dialog(static_cast<std::uint8_t>(Action::Tag::ChooseMidiFile), 0);
}

}  // namespace korvane::live
