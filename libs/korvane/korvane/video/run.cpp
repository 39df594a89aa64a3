#include "korvane/video/run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "korvane/cli/progress_line.hpp"
#include "korvane/cli/readers.hpp"
#include "korvane/cli/render_steps.hpp"
#include "korvane/cli/tidy_on_signal.hpp"
#include "korvane/desktop/known_folders.hpp"
#include "korvane/files/standard_output.hpp"
#include "korvane/product/product.hpp"
#include "korvane/text/ascii_lower.hpp"
#include "korvane/text/printable.hpp"
#include "korvane/video/backdrop/backdrop.hpp"
#include "korvane/video/hand/small_picture.hpp"
#include "korvane/video/make/files.hpp"
#include "korvane/video/make/job.hpp"
#include "korvane/video/song/song.hpp"
#include "korvane_base/atomic_file.hpp"
#include "korvane_base/os_error.hpp"
#include "korvane_base/quoted_text.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_base/shared_links.hpp"

namespace korvane::video {
namespace {

namespace fs = std::filesystem;

std::expected<draw::ThemeName, std::string> theme_of(std::string_view typed) {
    const std::string t = korvane::text::ascii_lower(typed);
    if (t == "quarn" || t == "dark") return draw::ThemeName::Quarn;
    if (t == "warm") return draw::ThemeName::Warm;
    if (t == "light") return draw::ThemeName::Light;
    return std::unexpected(fmt::format("no theme {}: quarn, warm or light", cli::quoted(typed)));
}

std::expected<backdrop::Look, std::string> picture_look_of(std::string_view typed) {
    const std::string t = korvane::text::ascii_lower(typed);
    if (t == "as-is" || t == "asis" || t == "as is") return backdrop::Look::AsIs;
    if (t == "dimmed" || t == "dim") return backdrop::Look::Dimmed;
    if (t == "blurred" || t == "blur" || t == "blurred and dimmed") return backdrop::Look::Blurred;
    return std::unexpected(fmt::format("no picture look {}: as-is, dimmed or blurred", cli::quoted(typed)));
}

std::expected<void, std::string> check_midi(const fs::path& path) {
    const std::string name = korvane_base::quoted_text(backdrop::name_of(path));
    switch (backdrop::local_path(path)) {
    case backdrop::PathClass::Network:
        return std::unexpected(fmt::format("The MIDI file {} is on the network. Copy it to this computer first.", name));
    case backdrop::PathClass::Unusable:
        return std::unexpected(fmt::format("The MIDI file {} must be named by its whole path on this computer.", name));
    case backdrop::PathClass::Local: break;
    }
    const std::string file = path.filename().string();
    const auto dot = file.rfind('.');
    const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : korvane::text::ascii_lower(file.substr(dot + 1));
    std::error_code ec;
    if (file.empty() || file == ".." || (extension != "mid" && extension != "midi") || !fs::is_regular_file(path, ec))
        return std::unexpected(
            fmt::format("That isn't a MIDI file {} can open: {}.", product::current().name, korvane_base::quoted_text(path.native())));
    return {};
}

// The note colour: the theme's, a typed one, or the picture's own when a picture is given and
// none is typed.
std::expected<std::optional<draw::Colour>, std::string> note_colour_of(const std::optional<std::string>& typed,
                                                                        const std::optional<fs::path>& picture) {
    if (!typed || typed->empty()) {
        if (!picture) return std::nullopt;
        auto colour = hand::picture_colour(*picture);
        if (!colour) return std::unexpected(std::move(colour.error()));
        return *colour;
    }
    if (korvane::text::ascii_lower(*typed) == "colors") return std::nullopt;
    if (auto colour = hand::hex_colour(*typed)) return *colour;
    return std::unexpected(fmt::format("The video's note color must be colors or #RRGGBB, not \u201c{}\u201d.", *typed));
}

// Why a video cannot be saved at `output`, or nothing when the name is free. The video is made
// beside its name and renamed into place once whole, so only a new name in a folder will do: a
// pipe, a device or a descriptor the shell opened cannot take a finished video, and a video never
// replaces a file (minutes of work must not cost the user an older one).
std::optional<std::string> taken(const fs::path& output, const fs::path& input) {
    // What another user has on the way is told as every writer tells it, before the reasons of a
    // video's own; a folder missing on the way is made later, or told then.
    const auto place = korvane_base::place_output(output);
    if (!place && korvane_base::another_users(place.error())) return korvane_base::os_error_text(place.error());
    // Told before what it leads to: `-o /dev/stdout > new.mp4` names the shell's fresh
    // redirection, no file of the user's.
    if (place && place->descriptor >= 0)
        return std::string("it is one of the tool's open descriptors, and a video is made only as a new named file");
    struct stat st{};
    if (::stat(output.c_str(), &st) != 0) {
        // A folder on the way that is a file is told as the videos folder that cannot be made.
        if (errno != ENOENT && errno != ENOTDIR) return korvane_base::os_error_text(errno);  // a link loop
        struct stat link{};
        if (::lstat(output.c_str(), &link) == 0)
            return std::string("a link to a missing file is there already, and a video never replaces one");
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) return korvane_base::os_error_text(EISDIR);
    std::error_code ec;
    if (fs::equivalent(output, input, ec)) return std::string("it is the input file");
    if (S_ISFIFO(st.st_mode)) return std::string("it is a pipe, and a video is made only as a new named file");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return std::string("it is a device, and a video is made only as a new named file");
    if (S_ISSOCK(st.st_mode)) return std::string("it is a socket, and a video is made only as a new named file");
    return std::string("a file is there already, and a video never replaces one");
}

}  // namespace

std::expected<void, std::string> run(const VideoArgs& args) {
    // A video stopped by Ctrl+C, SIGTERM or a closed terminal leaves no temporary behind.
    const cli::TemporariesGoOnSignal tidy_on_signal;
    auto theme = theme_of(args.theme);
    if (!theme) return std::unexpected(std::move(theme.error()));
    if (auto midi = check_midi(args.input); !midi) return std::unexpected(std::move(midi.error()));

    const std::string_view product = product::current().name;
    draw::Look look;
    look.title = args.title ? *args.title : song::title_of(args.input.string());
    look.second_line = args.second_line;
    look.tag = args.tessaly ? fmt::format("Made with Tessaly + {}", product) : fmt::format("Made with {}", product);
    look.show_tag = !args.no_tag;
    look.end_card = !args.no_end_card;
    look.progress_bar = !args.no_progress_bar;
    look.landscape = args.landscape;
    look.theme = *theme;
    if (args.picture) {
        auto picture_look = picture_look_of(args.picture_look);
        if (!picture_look) return std::unexpected(std::move(picture_look.error()));
        const double position = static_cast<double>(std::clamp<std::int64_t>(args.picture_position, 0, 1000)) / 1000.0;
        look.picture = draw::Backdrop{*args.picture, static_cast<float>(position), *picture_look};
    }
    auto colour = note_colour_of(args.note_color, args.picture);
    if (!colour) return std::unexpected(std::move(colour.error()));
    look.note_colour = *colour;

    fs::path folder;
    std::optional<fs::path> output;
    if (!args.output) {
        // Neither known: the working folder's, as the user chose where to run the tool.
        folder = documents_folder().value_or(fallback_folder().value_or(fs::path())) / "videos";
    } else {
        if (args.output->empty()) return std::unexpected(std::string("cannot make an empty path absolute"));
        std::error_code ec;
        output = fs::absolute(*args.output, ec);
        if (ec) return std::unexpected(korvane_base::os_error_text(ec.value()));
        // Refused now rather than after minutes of encoding.
        if (auto why = taken(*output, args.input))
            return std::unexpected(fmt::format("cannot write {}: {}", korvane_base::quoted_text(args.output->native()), *why));
        folder = output->parent_path();
    }

    // The preset file is read once, also through a pipe: the job builds its engine from it later.
    auto sound = args.sound.with_preset_read(korvane_base::Pipes::read);
    if (!sound) return std::unexpected(std::move(sound.error()));
    auto values = sound->player_params();
    if (!values) return std::unexpected(std::move(values.error()));

    make::Job job;
    job.midi = args.input;
    job.folder = std::move(folder);
    if (args.output) job.named = *args.output;
    job.engine = [sound = std::move(*sound), values = std::move(*values)](double rate) { return sound.engine(values, rate); };
    job.look = std::move(look);
    job.hardware = !args.software;
    make::Progress progress;
    cli::ProgressLine progress_line("making the video", [&progress] {
        const std::uint32_t left = progress.seconds_left.load(std::memory_order_relaxed);
        return cli::Done{static_cast<double>(progress.permille.load(std::memory_order_relaxed)) / 1000.0,
                         left == make::Progress::UNKNOWN ? std::nullopt : std::optional<double>(left)};
    });
    auto made = make::make(std::move(job), progress);
    progress_line.clear();
    if (!made) return std::unexpected(std::move(made.error()));

    fs::path saved = made->path;
    if (output) {
        auto moved = save_as(made->path, *output, *args.output);
        if (!moved) return std::unexpected(std::move(moved.error()));
        saved = std::move(*moved);
    }
    const std::string line =
        fmt::format("{} ({:.1f} s, made in {:.1f} s{}): {}\n", text::printable(saved.native()), made->seconds, made->took,
                    made->fallback ? ", on the software encoder after the hardware's failed" : "", made->levelled);
    // The video is saved whatever happens to the line; a line that cannot be written still fails.
    if (auto printed = print_result(line); !printed) return std::unexpected(cannot_write_output(printed.error()));
    return {};
}

std::expected<fs::path, std::string> save_as(const fs::path& made, const fs::path& output, const fs::path& typed) {
    // Both names are in the one folder, reached again as the job reached it.
    const auto held = korvane_base::hold_folder(output.parent_path());
    const int renamed = held ? korvane_base::rename_without_replacing(held->fd(), made.filename().c_str(), held->fd(),
                                                                      output.filename().c_str())
                             : held.error();
    const auto moved = renamed == 0 ? std::expected<void, int>{} : std::unexpected(renamed);
    if (moved) return output;
    if (moved.error() == EEXIST) {
        return std::unexpected(fmt::format("{}: a file appeared there while the video was made and is kept; the video is {}",
                                           korvane_base::quoted_text(typed.native()), korvane_base::quoted_text(made.native())));
    }
    return std::unexpected(fmt::format("{}: {}", korvane_base::quoted_text(typed.native()), korvane_base::os_error_text(moved.error())));
}

}  // namespace korvane::video
