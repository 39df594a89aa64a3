#include "korvane/live/take_files.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "korvane/files/write_flac.hpp"
#include "korvane/live/file_names.hpp"
#include "korvane_base/atomic_file.hpp"
#include "korvane_base/largest_magnitude.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_base/os_error.hpp"
#include "korvane_base/quoted_text.hpp"
#include "korvane_core/loudness/fade.hpp"
#include "korvane_core/midi/to_smf.hpp"

namespace korvane::live {
namespace {

bool present(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string stamp_of(std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    return fmt::format("{:04}-{:02}-{:02}_{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

// A take can end with keys and pedals still down: a restart of the player saves it at once,
// the one-hour limit ends it mid-phrase, and a note off can fall in the cut tail. The sound
// ends there, so the MIDI file does too: every note still open gets its note off, and every
// pedal still down comes up, at `end`. Counted per channel and key as the file will carry them
// (channel masked, key capped), and per note on, so that a key struck twice without a note off
// between gets two.
void close_held(std::vector<korvane_core::midi::Event>& played, double end) {
    using korvane_core::midi::EventKind;
    using Tag = EventKind::Tag;
    constexpr std::size_t CHANNELS = 16;
    std::array<std::array<std::uint32_t, 128>, CHANNELS> open{};
    std::array<std::array<std::uint8_t, 3>, CHANNELS> pedals{};  // sustain, sostenuto, soft
    for (const auto& e : played) {
        const std::size_t ch = e.channel & 0x0F;
        switch (e.kind.tag()) {
            case Tag::NoteOn: ++open[ch][std::min<std::uint8_t>(e.kind.key(), 127)]; break;
            case Tag::NoteOff: {
                auto& n = open[ch][std::min<std::uint8_t>(e.kind.key(), 127)];
                if (n > 0) --n;
                break;
            }
            case Tag::Sustain: pedals[ch][0] = e.kind.value(); break;
            case Tag::Sostenuto: pedals[ch][1] = e.kind.value(); break;
            case Tag::Soft: pedals[ch][2] = e.kind.value(); break;
            default: break;
        }
    }
    for (std::uint8_t ch = 0; ch < CHANNELS; ++ch) {
        for (std::uint8_t key = 0; key < 128; ++key) {
            for (std::uint32_t n = open[ch][key]; n > 0; --n) played.push_back({EventKind::NoteOff(key), end, ch});
        }
    }
    for (std::uint8_t ch = 0; ch < CHANNELS; ++ch) {
        if (pedals[ch][0] != 0) played.push_back({EventKind::Sustain(0), end, ch});
        if (pedals[ch][1] != 0) played.push_back({EventKind::Sostenuto(0), end, ch});
        if (pedals[ch][2] != 0) played.push_back({EventKind::Soft(0), end, ch});
    }
}

}  // namespace

bool unused(const std::filesystem::path& path) {
    auto twin = path;
    twin.replace_extension("mid");
    return !present(path) && !present(twin);
}

std::expected<std::string, std::string> save_take(Take take, std::uint64_t cut, double rate,
                                                  const std::filesystem::path& folder,
                                                  korvane_core::loudness::FileLevel level) {
    return save_take(std::move(take), cut, rate, folder, level, std::chrono::system_clock::now());
}

std::expected<std::string, std::string> save_take(Take take, std::uint64_t cut, double rate,
                                                  const std::filesystem::path& folder,
                                                  korvane_core::loudness::FileLevel level,
                                                  std::chrono::system_clock::time_point now) {
    std::uint64_t samples = 0;
    for (const auto& block : take.blocks) samples += block.size();
    const std::uint64_t frames = samples / 2;
    const std::uint64_t kept = frames > cut ? frames - cut : 0;

    // Join and split, a block at a time, releasing each as it is copied.
    korvane_core::render::Rendered out;
    out.left.resize(kept);
    out.right.resize(kept);
    std::size_t at = 0;
    for (auto& block : take.blocks) {
        const std::size_t n = std::min<std::size_t>(block.size() / 2, kept - at);
        const float* from = block.data();
        for (std::size_t i = 0; i < n; ++i) {
            out.left[at + i] = from[2 * i];
            out.right[at + i] = from[2 * i + 1];
        }
        at += n;
        std::vector<float>().swap(block);
    }

    const bool faded = korvane_core::loudness::fade_out_if_sounding(out.left, out.right, rate);
    const std::string report = level.apply(out.left, out.right, rate);

    const float peak = korvane_base::largest_magnitude(out.right, korvane_base::largest_magnitude(out.left));
    std::uint64_t notes = 0;
    for (const auto& e : take.events) {
        if (e.kind.tag() == korvane_core::midi::EventKind::Tag::NoteOn) ++notes;
    }
    out.note_ons = notes;
    out.seconds = static_cast<double>(kept) / rate;
    out.peak_db = peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -INFINITY;
    out.rate = korvane_base::saturating_cast<std::uint32_t>(rate);

    // Made by the walk every output's folder is reached by, so nothing another user planted on
    // the way leads the take elsewhere.
    if (const auto made = korvane_base::hold_folder(folder, korvane_base::Folders::made); !made)
        return std::unexpected(fmt::format("the recordings folder could not be made: {}", korvane_base::os_error_text(made.error())));

    // The sound goes to a temporary first; it then takes the first free name without replacing
    // anything, so a name taken by another writer in the meantime moves it on to the next.
    const std::string stem = fmt::format("{}_{}_notes", stamp_of(now), notes);
    // A refusal names the file the take was to become.
    std::filesystem::path path = folder / (stem + ".flac");
    const auto refused = [&](std::string_view why) {
        return std::unexpected(fmt::format("{}: {}", korvane_base::quoted_text(path.native()), why));
    };
    auto file = korvane_base::AtomicFile::create_new(folder, stem + ".flac");
    if (!file) return refused(korvane_base::os_error_text(file.error()));
    if (auto written = write_flac(*file, out, 24); !written) return refused(written.error());
    for (std::uint64_t n = 1;; ++n) {
        path = folder / (n == 1 ? stem + ".flac" : fmt::format("{}_{}.flac", stem, n));
        if (!unused(path)) continue;
        const auto placed = file->commit_new(path.filename().string());
        if (placed) break;
        if (placed.error() != EEXIST) return refused(korvane_base::os_error_text(placed.error()));
    }

    std::vector<korvane_core::midi::Event> played;
    played.reserve(take.events.size());
    for (const auto& e : take.events) {
        if (e.time < kept) played.push_back({e.kind, static_cast<double>(e.time) / rate, e.channel});
    }
    close_held(played, static_cast<double>(kept) / rate);
    const auto smf = korvane_core::midi::to_smf(played);
    auto twin = path;
    twin.replace_extension("mid");
    if (auto written = korvane_base::write_atomically(twin, std::as_bytes(std::span(smf))); !written) {
        return std::unexpected(
            fmt::format("its MIDI file could not be written: {}", korvane_base::os_error_text(written.error())));
    }

    return fmt::format("Recorded {} and its MIDI file in the recordings folder ({}, {} note{}{}). {}.",
                       path.filename().string(), mmss(out.seconds), notes, notes == 1 ? "" : "s",
                       faded ? ", faded out" : "", report);
}

}  // namespace korvane::live
