#include "korvane/video/make/job.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "korvane/video/draw/painter.hpp"
#include "korvane/video/make/encode.hpp"
#include "korvane/video/make/sound.hpp"
#include "korvane/video/mf/writer.hpp"
#include "korvane/video/mp4/index_first.hpp"
#include "korvane/video/song/song.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_base/output_place.hpp"
#include "korvane_base/os_error.hpp"
#include "korvane_base/quoted_text.hpp"
#include "korvane_base/read_file.hpp"

namespace korvane::video::make {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> could_not_make(std::string_view video, std::string_view why) {
    return std::unexpected(fmt::format("The video couldn't be made: {}: {}.", video, why));
}

}  // namespace

std::uint64_t space_needed(double seconds) noexcept {
    const double bytes = 8'192'000.0 * seconds * 0.125 * 2.4;
    return korvane_base::add_saturating<std::uint64_t>(korvane_base::saturating_cast<std::uint64_t>(bytes), 50'000'000);
}

std::expected<Made, std::string> make(Job job, Progress& progress) {
    const auto started = std::chrono::steady_clock::now();

    // The song's refusals say "this MIDI file": the file's name says which one, for a requester
    // with several songs and for a tool run among others in a script.
    const std::string named = korvane_base::quoted_text(job.midi.native());
    auto bytes = korvane_base::read_document(job.midi);
    if (!bytes) return std::unexpected(fmt::format("The MIDI file {} couldn't be read ({}).", named, bytes.error()));
    const std::span<const std::uint8_t> midi(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    auto song = song::Song::read(midi);
    if (!song) return std::unexpected(fmt::format("{}: {}", named, song.error()));
    if (song->notes.empty()) {
        return std::unexpected(fmt::format("{}: This MIDI file has no notes, so there's nothing to make a video of.", named));
    }
    if (job.no_encoder || !mf::encoders_present()) return std::unexpected(std::string(mf::MISSING_ENCODER));

    std::error_code ec;
    if (fs::path absolute = fs::absolute(job.folder, ec); !ec) job.folder = std::move(absolute);
    // The folder is reached (and made) once; every file of the job is made and renamed in it
    // through `place`, whatever becomes of the names that led to it meanwhile.
    auto held = korvane_base::hold_folder(job.folder, korvane_base::Folders::made);
    if (job.folder.empty()) held = std::unexpected(EINVAL);  // as mkdir -p says of no name at all
    if (!held) {
        return std::unexpected(fmt::format("The videos folder {} couldn't be made ({}).", job.folder.string(),
                                           korvane_base::os_error_text(held.error())));
    }
    const fs::path place = held->path();
    sweep(place, std::chrono::system_clock::now());

    auto painter = draw::Painter::build(std::move(*song), job.look);
    if (!painter) return std::unexpected(std::move(painter.error()));
    const double length = video_seconds(painter->seconds(), painter->end_card_shown());
    if (const auto free = job.free_space_of(place)) {
        if (const std::uint64_t need = space_needed(length); *free < need)
            return std::unexpected(fmt::format(
                "There isn't enough free space on the drive for this video: it needs about {} MB, and {} MB is free.",
                need / 1'000'000, *free / 1'000'000));
    }

    auto names = reserve(place, job.look.title);
    if (!names)
        return std::unexpected(fmt::format("The video can't be saved in {} ({}).", job.folder.string(),
                                           korvane_base::os_error_text(names.error())));
    // Only files this job created are guarded: a name found taken is someone else's. The first
    // temporary has its guard from `reserve`, the second before the index move makes it.
    const Unfinished second(names->part2);
    const auto shown = [&](const fs::path& in_place) { return job.folder / in_place.filename(); };
    const std::string video = korvane_base::quoted_text((job.named.empty() ? shown(names->final) : job.named).native());

    auto sound = make::sound(std::move(job.engine), midi, job.touch, length, progress);
    if (!sound) return std::unexpected(std::move(sound.error()));

    mf::WriterSettings settings{job.hardware, job.threads};
    Encoded encoded = encode(*painter, sound->samples, names->part, settings, progress, job.test_stop);
    bool fallback = false;
    if (encoded.kind == Encoded::Kind::Failed && encoded.error != CANCELLED && job.hardware) {
        // Once more on the software encoder, into the same file emptied: the name stays reserved.
        ::truncate(names->part.c_str(), 0);
        settings.hardware = false;
        progress.permille.store(250, std::memory_order_relaxed);
        progress.seconds_left.store(Progress::UNKNOWN, std::memory_order_relaxed);
        encoded = encode(*painter, sound->samples, names->part, settings, progress);
        fallback = true;
    }
    switch (encoded.kind) {
    case Encoded::Kind::Done: break;
    case Encoded::Kind::MissingEncoder: return std::unexpected(std::string(mf::MISSING_ENCODER));
    case Encoded::Kind::Failed:
        if (encoded.error == CANCELLED) return std::unexpected(std::move(encoded.error));
        return could_not_make(video, encoded.error);
    }

    if (auto moved = mp4::index_first(names->part, names->part2); !moved)
        return std::unexpected(fmt::format("The video couldn't be finished ({}: {}).", video, moved.error()));

    fs::path final = names->final;
    for (int tries = 1;; ++tries) {
        const auto renamed = rename_new(names->part2, final);
        if (renamed) break;
        if (renamed.error() != EEXIST || tries == 100)
            return std::unexpected(
                fmt::format("The video couldn't be saved ({}: {}).", video, korvane_base::os_error_text(renamed.error())));
        final = unused(place, job.look.title);  // taken since it was chosen: the next free name
    }

    progress.permille.store(1000, std::memory_order_relaxed);
    return Made{shown(final), std::move(sound->levelled), length,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), fallback};
}

}  // namespace korvane::video::make
