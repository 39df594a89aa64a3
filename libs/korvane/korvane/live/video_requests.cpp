/*
 * Song videos start here, by way of a request that is checked, given its choices and turned into a
 * job. make_video builds a request from the file being played; open_video checks any request and
 * either shows the box to ask for choices or, when the request brings them, starts at once. The
 * box's Make press and open_video both end in start_video, which fills video_job. One job runs at
 * a time, and closing the box during it parks the box in video_parked, from where make_video
 * brings it back.
 */
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "korvane/desktop/known_folders.hpp"
#include "korvane/live/app.hpp"
#include "korvane/live/heard_sound.hpp"
#include "korvane/product/product.hpp"
#include "korvane/text/ascii_lower.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane/text/white_space.hpp"
#include "korvane/video/backdrop/backdrop.hpp"
#include "korvane/video/hand/video_box.hpp"
#include "korvane/video/song/song.hpp"
#include "korvane_base/quoted_text.hpp"
#include "korvane_base/read_file.hpp"

// The window's side of song videos: Make video, a request from the window, the command line or
// the composing program turned into the video box or a job at once, the job with the sound the
// user hears, and the box's presses.
namespace korvane::live {
namespace fs = std::filesystem;
using video::hand::Press;
using video::hand::Stage;
using video::hand::VideoBox;

namespace {

constexpr std::string_view BUSY = "A video is already being made. Make video shows how far it is.";
constexpr std::string_view NOTHING_HEARD = "Nothing is heard: every layer is muted, so there's no sound for a video.";
constexpr std::string_view NO_VIDEOS_FOLDER = "No video can be made: no home folder was found to keep it in.";

// Lets file_failed add its own full stop without doubling one: "Not found." gives "Not found". The
// result is a view into the caller's text and lives no longer than that.
std::string_view without_full_stops(std::string_view text) {
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

// Why the MIDI file of a request cannot be made into a video, or nothing.
std::optional<std::string> midi_problem(const fs::path& midi) {
    // A path that ends in a separator has no file name, so the whole path is quoted instead.
    const std::string name = korvane_base::quoted_text(midi.has_filename() ? midi.filename().native() : midi.native());
    // The kind of path is settled before is_regular_file below asks the file system about it, so a
    // network or partial path gets its own sentence.
    switch (video::backdrop::local_path(midi)) {
        case video::backdrop::PathClass::Network:
            return fmt::format("The MIDI file {} is on the network. Copy it to this computer first.", name);
        case video::backdrop::PathClass::Unusable:
            return fmt::format("The MIDI file {} must be named by its whole path on this computer.", name);
        case video::backdrop::PathClass::Local:
            break;
    }
    const std::string extension = text::ascii_lower(midi.extension().string());
    std::error_code ec;
    // The extension was lowered first, so "SONG.MID" passes. With the error code a path that can't
    // be looked at counts as no regular file instead of throwing.
    if ((extension != ".mid" && extension != ".midi") || !fs::is_regular_file(midi, ec))
        return fmt::format("That isn't a MIDI file {} can open: {}.", product::current().name,
                           korvane_base::quoted_text(midi.native()));
    return std::nullopt;
}

// The song's length in seconds, when the file reads as a song; the job tells why not later.
std::optional<double> song_seconds(const fs::path& midi) {
    const auto bytes = korvane_base::read_document(midi);
    if (!bytes) return std::nullopt;
    auto song = video::song::Song::read(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!song) return std::nullopt;
    return song->seconds;
}

}  // namespace

void App::make_video() {
    if (video_job) {
        if (video_parked) {
            // The exchange leaves video_parked null, so the box is either parked or open, not
            // both.
            dialog = Dialog{Dialog::Video{std::exchange(video_parked, nullptr)}};
        } else if (video_job->reply()) {
            status = "A video is being made for Tessaly; Tessaly shows how far it is.";
        }
        return;
    }
    if (!file_play) {
        status = "Open a MIDI file first. Make video then makes a video of it with the sound as it is.";
        return;
    }
    std::error_code ec;
    // midi_problem refuses a path it can't place on this computer, so a relative one is completed
    // first. If that fails, the path goes on as it is and is judged there.
    fs::path midi = fs::absolute(file_play->path, ec);
    if (ec) midi = file_play->path;
    video::hand::Request request;
    request.title = video::song::title_of(midi.string());
    request.midi = std::move(midi);
    open_video(std::move(request));
}

void App::open_video(video::hand::Request request) {
    // A request without choices needs the box, so it is also refused while a video box is open and
    // can't replace what the user is setting there. One that brings its choices needs no box and
    // is held back only by a running job.
    if (video_job || (!request.choices && dialog && dialog->as<Dialog::Video>())) {
        video::hand::reply(request.reply, "busy", 0, "");
        if (!request.reply) status = BUSY;
        return;
    }
    std::optional<std::string> problem = midi_problem(request.midi);
    // Choices have three states: absent asks the user, an error text refuses the request, a value
    // starts at once. The first problem found is the one told: the MIDI file, then the choices,
    // then the folder.
    if (!problem && request.choices && !*request.choices) problem = request.choices->error();
    if (!problem && !request.folder) problem = request.folder.error();
    if (problem) {
        video::hand::reply(request.reply, "failed", 0, *problem);
        status = std::move(*problem);
        return;
    }
    // A song that can't be read leaves the length empty and does not stop the request here.
    const auto seconds = song_seconds(request.midi);
    const bool ask = !request.choices;
    // The second dereference relies on the check above, which has already returned for choices
    // that hold an error.
    video::hand::Choices choices = ask ? video::hand::load_choices() : std::move(**request.choices);
    std::optional<std::string> picture_note;
    if (choices.picture) {
        // A refused picture costs only the picture: the request goes on without it, and the box
        // carries the reason.
        if (auto allowed = video::backdrop::allowed(*choices.picture); !allowed) {
            choices.picture.reset();
            picture_note = std::move(allowed.error());
        }
    }
    auto box = std::make_shared<VideoBox>(std::move(request), std::move(choices), seconds);
    box->picture_problem = std::move(picture_note);
    if (ask) {
        dialog = Dialog{Dialog::Video{std::move(box)}};
        return;
    }
    // This box ends with the call, so start_video must copy what the job needs. On failure it has
    // already written the status line.
    if (start_video(*box)) status = "Making a video for Tessaly.";
}

// Gives false after telling both the requester and the status line why. Callers check video_job
// first, because a job still held would be dropped for the new one.
bool App::start_video(VideoBox& box) {
    const auto& request = box.request;
    auto heard = heard_layers();
    if (heard.heard_count() == 0) {
        video::hand::reply(request.reply, "failed", 0, NOTHING_HEARD);
        status = NOTHING_HEARD;
        return false;
    }
    std::optional<fs::path> folder;
    // Two roots are possible: a "Tessaly" folder when the request asks for it, else the folder
    // that holds the recordings, and that only when files are kept. "videos" is added last, so
    // recordings in a/b/recordings put videos in a/b/videos.
    if (request.folder && *request.folder) {
        const auto documents = services_.known_folder ? services_.known_folder(true) : std::nullopt;
        // Without Documents, the composing program's videos go where the product's own would.
        if (documents) folder = *documents / "Tessaly";
        else if (const auto fallback = fallback_folder()) folder = fallback->parent_path() / "Tessaly";
    } else if (keeps_files) {
        folder = recordings.parent_path();
    }
    if (!folder) {
        video::hand::reply(request.reply, "failed", 0, NO_VIDEOS_FOLDER);
        status = NO_VIDEOS_FOLDER;
        return false;
    }
    *folder /= "videos";

    const auto& product = product::current();
    const auto& c = box.choices;
    video::draw::Look look;
    look.title = std::string(text::trim_white(box.title));
    look.second_line = std::string(text::trim_white(c.second));
    look.tag = request.from_composer ? fmt::format("Made with Tessaly + {}", product.name)
                                     : fmt::format("Made with {}", product.name);
    look.show_tag = c.tag;
    look.end_card = c.card;
    look.progress_bar = c.bar;
    look.landscape = c.landscape;
    look.theme = c.theme;
    if (c.picture) {
        // Each orientation has its own position in thousandths: 250 becomes 0.25, and 1200 is
        // clamped to 1.0.
        const std::int64_t kept = c.landscape ? c.position_wide : c.position_tall;
        const float position = static_cast<float>(std::clamp<std::int64_t>(kept, 0, 1000)) / 1000.0f;
        look.picture = video::draw::Backdrop{*c.picture, position, video::backdrop::Look::AsIs};
        // The chosen note colour counts only together with a picture; otherwise the look's own
        // setting stands.
        if (c.note && c.note->way != video::hand::Way::Theme)
            look.note_colour = video::draw::Colour{c.note->colour[0], c.note->colour[1], c.note->colour[2]};
    }

    video::make::Job job;
    job.midi = request.midi;
    job.folder = std::move(*folder);
    job.touch = touch;
    job.look = std::move(look);
    // Built on the job's thread from copies, so the live sound plays on untouched.
    job.engine = [heard = std::move(heard), spec = engine_spec, build = services_.build](
                     double rate) -> std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> {
        auto mix = heard_mix(heard, spec, rate, build);
        if (!mix) return std::unexpected(std::move(mix.error()));
        return std::unique_ptr<korvane_core::stream::Engine>(std::move(*mix));
    };
    // The reply address travels with the job, where video_follow_step finds it and so knows whom
    // to report to.
    auto started = video::hand::Running::start(std::move(job), request.reply);
    // A job still held is cancelled and waited for before the new one takes its place.
    video_job.reset();
    video_job = std::move(started);
    // Puts the first periodic progress message at least a second after the start.
    video_progress_at = services_.now();
    return true;
}

void App::video_box(std::uint8_t press) {
    if (!dialog) return;
    // The dialog is taken out before the press is handled, so each path that doesn't call stays()
    // closes the box.
    Dialog taken = std::move(*dialog);
    dialog.reset();
    auto* open = taken.as<Dialog::Video>();
    if (!open || !open->box) return;
    std::shared_ptr<VideoBox> box = std::move(open->box);
    // Moves `box` away, so it must come last on a path. `stage` stays valid because the dialog
    // then owns the same object.
    const auto stays = [&] { dialog = Dialog{Dialog::Video{std::move(box)}}; };
    const auto file_failed = [&](const std::string& error, const fs::path& path) {
        status = fmt::format("{}. The video is {}.", without_full_stops(error), text::lossy_utf8(path.native()));
    };
    auto& stage = box->stage.now;
    // Numbers above 5 count as 5, so 200 acts as 5 does.
    switch (static_cast<Press>(std::min<std::uint8_t>(press, 5))) {
        case Press::Make:
            if (!box->stage.idle()) return stays();
            // Kept before the start is tried, so the choices last even when no video can be made.
            box->choices.keep();
            // A box opened before the composing program's video started must not cancel it:
            // one video at a time, and the running one goes on.
            if (video_job) {
                status = BUSY;
                return stays();
            }
            if (start_video(*box)) {
                // Set before stays() moves the box. This stage is what lets video_follow_step
                // write progress and the outcome into it; when the start fails, the box closes
                // instead.
                box->stage.now = Stage::Running{};
                status = "Making the video.";
                stays();
            }
            return;
        case Press::Keep:
            if (!box->stage.idle()) return stays();
            box->choices.keep();
            return;
        case Press::Stop:
            // Only raises a flag and doesn't wait. The box goes on showing the running stage until
            // video_follow_step receives the job's end.
            if (box->stage.running() && video_job) video_job->progress().cancel.store(true, std::memory_order_relaxed);
            return stays();
        case Press::Close:
            // Closing doesn't stop the job. A box at any other stage is simply let go.
            if (box->stage.running()) video_parked = std::move(box);
            return;
        case Press::Open:
            // Only a saved video has a path to open; at other stages the press just leaves the box
            // up. Without an open service nothing happens and no failure is told.
            if (const auto* saved = std::get_if<Stage::Saved>(&stage)) {
                const std::string target = text::lossy_utf8(saved->path.native());
                auto opened = services_.open ? services_.open(target) : std::expected<void, std::string>{};
                if (!opened) file_failed(opened.error(), saved->path);
            }
            return stays();
        case Press::Show:
            if (const auto* saved = std::get_if<Stage::Saved>(&stage)) {
                auto shown = services_.show_in_folder ? services_.show_in_folder(saved->path)
                                                      : std::expected<void, std::string>{};
                if (!shown) file_failed(shown.error(), saved->path);
            }
            return stays();
    }
}

}  // namespace korvane::live
