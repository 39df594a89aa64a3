/*
 * Asks the user for a file or a colour through a zenity child process, and works out which folder
 * a MIDI dialog opens in. A request is first turned into command-line arguments, which a worker
 * thread passes to zenity while the caller keeps the receiving end of a one-answer channel. The
 * text zenity prints then becomes a path or a colour. Cancelling, failing and unreadable answers
 * all arrive as an empty optional, so the reason for a failure is found only on the error stream.
 * The folder search reads the file system and keeps no state between calls.
 */
#include "korvane/browse/browse.hpp"

#include <charconv>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "korvane/desktop/known_folders.hpp"
#include "korvane/desktop/workers.hpp"
#include "korvane_base/env.hpp"

namespace korvane::browse {
namespace {

namespace fs = std::filesystem;

// The error_code overload keeps a missing or unreadable path from throwing: it simply counts as no
// folder.
bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// A variable that is set but empty counts as unset.
bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (auto v = korvane_base::env::get(name); v && !v->empty()) return true;
    return false;
}

void tell(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Runs zenity with `args`; its answer without the final line feed, or nothing. Every failure
// but the user's cancel (zenity's status 1) gets one line on the error stream.
std::optional<std::string> ask_zenity(std::string_view dialog, std::vector<std::string> args) {
    // Returns the bare nullopt so that each failing branch can report and leave in one statement.
    auto fail = [&](std::string_view why) {
        tell(fmt::format("The {} could not be shown: {}", dialog, why));
        return std::nullopt;
    };
    if (!has_display()) return fail("there is no display to show it on");
    // Callers pass only the options; the program's name has to come first in the argument list.
    args.insert(args.begin(), "zenity");
    auto ran = desktop::run_child(args, {.keep_out = true, .keep_err = true});
    if (!ran) return fail("zenity could not be started: " + ran.error());
    // The order of these tests matters: a cancel and a child ended during shutdown leave silently,
    // and only what remains is reported as a failure.
    if (ran->exit_code == 1) return std::nullopt;  // cancelled
    if (ran->exit_code < 0 && desktop::workers_stopping()) return std::nullopt;  // closed with the program
    if (ran->exit_code != 0) {
        // Only the first line of zenity's error text is quoted, to keep the report to one line;
        // without a line feed, find gives npos and the whole text is taken.
        std::string why = ran->err.substr(0, ran->err.find('\n'));
        return fail(ran->exit_code < 0 ? std::string("zenity was ended by a signal")
                                       : fmt::format("zenity ended with status {}{}{}", ran->exit_code,
                                                     why.empty() ? "" : ": ", why));
    }
    std::string answer = std::move(ran->out);
    // Takes off one line feed only, so a file name that itself ends in one keeps it.
    if (answer.ends_with('\n')) answer.pop_back();
    if (answer.empty()) return fail("zenity gave no answer");
    return answer;
}

std::vector<std::string> file_arguments(const Kind& kind) {
    std::vector<std::string> args = {"--file-selection", "--title=" + kind.title};
    // The trailing separator makes zenity open the folder itself rather than select it.
    if (kind.start) args.push_back("--filename=" + (*kind.start / "").string());
    for (const auto& [name, patterns] : kind.filters) args.push_back("--file-filter=" + name + " | " + patterns);
    return args;
}

// Signs other than one leading "+", blanks and letters are refused by the digit loop, and a number
// too large for 32 bits by from_chars: "4294967296" gives nothing.
std::optional<std::uint32_t> folder_number(const std::string& name) {
    std::string_view digits = name;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

// Newest means the highest number, not the latest date. A folder that cannot be opened gives
// nothing; if listing fails midway, the best found so far still counts.
std::optional<fs::path> newest_numbered(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> best;
    std::uint32_t best_number = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code status_ec;
        // An entry whose status cannot be read is passed over without ending the search.
        if (!it->is_directory(status_ec) || status_ec) continue;
        const auto number = folder_number(it->path().filename().string());
        if (!number) continue;
        if (!best || *number >= best_number) {
            best = it->path();
            best_number = *number;
        }
    }
    return best;
}

// `inner`'s place below `outer`, component by component: "" for the folder itself, nothing
// when it is not inside.
std::optional<fs::path> below(const fs::path& inner, const fs::path& outer) {
    // Normalising works on the text alone, so links are not resolved. Comparing whole components
    // keeps "/d/songs2" from passing as inside "/d/songs", while "/d/songs/3/12" gives "3/12".
    // Empty components, which a trailing separator produces, are skipped on both sides.
    const fs::path a = inner.lexically_normal(), b = outer.lexically_normal();
    auto ia = a.begin();
    for (const fs::path& part : b) {
        if (part.empty()) continue;
        while (ia != a.end() && ia->empty()) ++ia;
        if (ia == a.end() || *ia != part) return std::nullopt;
        ++ia;
    }
    fs::path rest;
    for (; ia != a.end(); ++ia)
        if (!ia->empty()) rest /= *ia;
    return rest;
}

// Runs `ask` on a worker and sends its result through a new channel. The sender lives inside the
// worker's function, so if that is destroyed without answering, the receiver reads Gone instead of
// waiting forever.
template <class T>
chan::OneReceiver<std::optional<T>> on_worker(std::move_only_function<std::optional<T>()> ask) {
    auto [tx, rx] = chan::oneshot<std::optional<T>>();
    desktop::start_worker([tx = std::move(tx), ask = std::move(ask)]() mutable { tx.send(ask()); });
    // The explicit move is needed: rx names a part of a pair, which is not moved implicitly on
    // return, and a receiver cannot be copied.
    return std::move(rx);
}

}  // namespace

chan::OneReceiver<std::optional<fs::path>> open_box(Kind kind) {
    // The kind is moved into the function because the worker may use it after this call has
    // returned.
    return on_worker<fs::path>([kind = std::move(kind)]() -> std::optional<fs::path> {
        auto answer = ask_zenity("file dialog", file_arguments(kind));
        if (!answer) return std::nullopt;
        return fs::path(std::move(*answer));
    });
}

chan::OneReceiver<std::optional<Rgb>> colour(Rgb initial) {
    return on_worker<Rgb>([initial]() -> std::optional<Rgb> {
        // Two hex digits for each part, zero-padded: {255, 128, 0} is passed as "#ff8000".
        auto answer = ask_zenity("colour dialog", {"--color-selection",
                                                   fmt::format("--color=#{:02x}{:02x}{:02x}", initial[0], initial[1],
                                                               initial[2])});
        if (!answer) return std::nullopt;
        auto rgb = read_colour(*answer);
        if (!rgb) tell(fmt::format("The colour dialog answered \u201c{}\u201d, which is no colour", *answer));
        return rgb;
    });
}

// Both forms go through `byte`, which strips blanks and then needs the whole piece to be a number
// from 0 to 255, so "12x" and "256" are refused.
std::optional<Rgb> read_colour(std::string_view text) {
    auto byte = [](std::string_view s, int base) -> std::optional<std::uint8_t> {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        unsigned v = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
        if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v > 255) return std::nullopt;
        return static_cast<std::uint8_t>(v);
    };
    if (text.size() == 7 && text.front() == '#') {
        auto r = byte(text.substr(1, 2), 16), g = byte(text.substr(3, 2), 16), b = byte(text.substr(5, 2), 16);
        if (r && g && b) return Rgb{*r, *g, *b};
        return std::nullopt;
    }
    if (!text.starts_with("rgb(") || !text.ends_with(')')) return std::nullopt;
    // Drops the four characters of "rgb(" and the closing bracket: "rgb(1,2,3)" has 10 characters,
    // and the 5 from index 4 are "1,2,3".
    text = text.substr(4, text.size() - 5);
    const std::size_t c1 = text.find(','), c2 = text.find(',', c1 == std::string_view::npos ? c1 : c1 + 1);
    if (c1 == std::string_view::npos || c2 == std::string_view::npos) return std::nullopt;
    // The third piece runs to the end, so a fourth value leaves a comma in it and the colour is
    // refused.
    auto r = byte(text.substr(0, c1), 10), g = byte(text.substr(c1 + 1, c2 - c1 - 1), 10),
         b = byte(text.substr(c2 + 1), 10);
    if (r && g && b) return Rgb{*r, *g, *b};
    return std::nullopt;
}

// Looks only inside the highest-numbered folder: with "2/9" and an empty "3", the answer is "3".
std::optional<fs::path> newest_songs(const fs::path& archive) {
    auto newest = newest_numbered(archive);
    if (!newest) return std::nullopt;
    if (auto inner = newest_numbered(*newest)) return inner;
    return newest;
}

// Picks the first starting folder that exists, in a fixed order of preference. `archive` is set
// only when the folder is there, and is kept apart from `start` because the title needs both.
Kind midi_kind(const std::optional<fs::path>& kept, const std::optional<fs::path>& loaded) {
    std::optional<fs::path> archive;
    if (auto documents = desktop::known_folder(true)) {
        const fs::path songs = *documents / "Tessaly" / "midi_archive";
        if (is_folder(songs)) archive = songs;
    }

    std::optional<fs::path> start;
    if (kept && is_folder(*kept)) {
        start = kept;
    } else if (archive) {
        start = newest_songs(*archive).value_or(*archive);
    } else if (loaded && is_folder(loaded->parent_path())) {
        // A bare file name has an empty parent path, which is no folder, so it falls through to
        // the working folder.
        start = loaded->parent_path();
    } else {
        // If the working folder cannot be read, `start` stays empty and zenity is given no folder.
        std::error_code ec;
        fs::path working = fs::current_path(ec);
        if (!ec) start = std::move(working);
    }

    // The archive place is named however the folder was chosen, so a kept folder inside the
    // archive shows it too. Starting in "3/12" gives "Open MIDI: Tessaly songs, 3/12".
    std::string title = "Open MIDI";
    if (start && archive) {
        if (auto place = below(*start, *archive)) {
            title = place->empty() ? "Open MIDI: Tessaly songs" : "Open MIDI: Tessaly songs, " + place->generic_string();
        }
    }
    return Kind{.start = std::move(start),
                .filters = {{"MIDI files", "*.mid *.midi *.MID *.MIDI"}, {"All files", "*"}},
                .title = std::move(title)};
}

chan::OneReceiver<std::optional<fs::path>> midi_file(const std::optional<fs::path>& kept,
                                                     const std::optional<fs::path>& loaded) {
    // The folder checks run here on the caller's thread; only the dialog itself waits on the
    // worker.
    return open_box(midi_kind(kept, loaded));
}

Kind picture_kind(std::optional<fs::path> start) {
    return Kind{.start = std::move(start),
                .filters = {{"Pictures", "*.jpg *.jpeg *.png *.JPG *.JPEG *.PNG"}},
                .title = "Choose a picture"};
}

}  // namespace korvane::browse
