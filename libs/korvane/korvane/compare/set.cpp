#include "korvane/compare/set.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <system_error>

#include "korvane/text/ascii_lower.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane/text/printable.hpp"
#include "korvane_base/os_error.hpp"
#include "korvane_base/quoted_text.hpp"
#include "korvane_base/read_file.hpp"

namespace korvane::compare {
namespace {

namespace fs = std::filesystem;

// A file name's extension: after its last dot, unless there is none, the only dot opens the
// name (.wav), or the name is "..".
std::optional<std::string_view> extension(std::string_view name) {
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// The name without its extension and that dot; the whole name when it has none.
std::string_view stem(std::string_view name) {
    const auto ext = extension(name);
    return ext ? name.substr(0, name.size() - ext->size() - 1) : name;
}

std::string_view file_name(const fs::path& path) {
    const std::string_view native = path.native();
    const auto slash = native.rfind('/');
    return slash == std::string_view::npos ? native : native.substr(slash + 1);
}

bool extension_is(std::string_view name, std::initializer_list<std::string_view> wanted) {
    const auto ext = extension(name);
    if (!ext) return false;
    const auto lower = text::ascii_lower(*ext);
    return std::ranges::find(wanted, lower) != wanted.end();
}

// Regular files only, links followed: a pipe or a device in a folder would block a reader or
// never end.
bool regular_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    return !ec && fs::is_regular_file(status);
}

// The folder's regular files whose extension is one of `wanted`, in listing order; entries that
// cannot be read are passed over. The error of a folder that cannot be opened.
std::expected<std::vector<fs::path>, std::error_code> files_in(const fs::path& folder,
                                                                std::initializer_list<std::string_view> wanted) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(ec);
    std::vector<fs::path> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& entry = it->path();
        if (extension_is(file_name(entry), wanted) && regular_file(entry)) out.push_back(entry);
    }
    return out;
}

struct PieceAndLabel {
    std::string piece;
    std::string label;
};

bool all_digits(std::string_view part) {
    return !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
}

std::string joined(std::span<const std::string_view> parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '_';
        out += parts[i];
    }
    return out;
}

// The piece and label a stem names: the first all-digit part that has a part on each side
// splits it. Empty parts count as parts (a__1_b is the piece "a_").
std::optional<PieceAndLabel> key_of(const std::string& stem_text) {
    std::vector<std::string_view> parts;
    std::string_view rest = stem_text;
    while (true) {
        const auto cut = rest.find('_');
        parts.push_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    if (parts.size() < 3) return std::nullopt;
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        if (!all_digits(parts[i])) continue;
        const std::span<const std::string_view> all(parts);
        return PieceAndLabel{joined(all.first(i)), fmt::format("{} {}", parts[i], joined(all.subspan(i + 1)))};
    }
    return std::nullopt;
}

std::string stem_text(const fs::path& path) { return text::lossy_utf8(stem(file_name(path))); }

std::vector<Set> fallback(std::span<const fs::path> files) {
    Set set{FALLBACK_NAME, {}, std::nullopt};
    for (const auto& file : files) set.versions.push_back({stem_text(file), file});
    return {std::move(set)};
}

}  // namespace

std::string shown(const fs::path& path) { return text::printable(path.native()); }

std::string named(const fs::path& path) { return text::printable(korvane_base::quoted_text(path.native())); }

std::expected<std::vector<fs::path>, std::string> collect(std::span<const fs::path> paths) {
    std::vector<fs::path> files;
    std::optional<fs::path> no_audio;  // the first folder named that held no audio file
    for (const auto& path : paths) {
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (!ec && fs::is_directory(status)) {
            auto listed = files_in(path, {"wav", "flac"});
            if (!listed) return std::unexpected(fmt::format("{}: {}", named(path), korvane_base::os_error_text(listed.error().value())));
            if (listed->empty() && !no_audio) no_audio = path;
            std::ranges::sort(*listed, [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
            files.insert(files.end(), listed->begin(), listed->end());
        } else if (!ec && fs::exists(status)) {
            // A file named on the command line is taken as it is; decoding tells whether it is audio.
            files.push_back(path);
        } else {
            return std::unexpected(fmt::format("{}: not found", named(path)));
        }
    }
    if (files.size() < 2) {
        // A folder that was to hold the files is the likelier mistake than a count.
        if (no_audio) return std::unexpected(fmt::format("{}: the folder holds no WAV or FLAC file", named(*no_audio)));
        return std::unexpected(std::string("give at least two audio files (or a folder holding them)"));
    }
    return files;
}

std::vector<Set> group(std::span<const fs::path> files) {
    std::vector<Set> sets;
    for (const auto& file : files) {
        auto key = key_of(stem_text(file));
        if (!key) return fallback(files);
        auto same = std::ranges::find(sets, key->piece, &Set::name);
        if (same == sets.end()) {
            sets.push_back(Set{std::move(key->piece), {}, std::nullopt});
            same = sets.end() - 1;
        }
        same->versions.push_back({std::move(key->label), file});
    }
    if (std::ranges::any_of(sets, [](const Set& s) { return s.versions.size() < 2; })) return fallback(files);
    return sets;
}

std::optional<fs::path> find_midi(const Set& set) {
    if (set.versions.empty()) return std::nullopt;
    const fs::path& first = set.versions.front().path;
    if (file_name(first).empty()) return std::nullopt;
    fs::path folder = first.parent_path();
    if (folder.empty()) folder = ".";
    const auto midis = files_in(folder, {"mid", "midi"});
    if (!midis || midis->empty()) return std::nullopt;
    const std::string wanted = text::ascii_lower(set.name);
    for (const auto& midi : *midis) {
        if (text::ascii_lower(stem_text(midi)) == wanted) return midi;
    }
    if (midis->size() == 1) return midis->front();
    return std::nullopt;
}

std::expected<void, std::string> hold_pipes(std::vector<Set>& sets) {
    for (Set& set : sets) {
        for (Version& version : set.versions) {
            std::error_code ec;
            if (version.held || !fs::is_fifo(fs::status(version.path, ec))) continue;
            auto bytes = korvane_base::read_named(version.path, korvane_base::LARGEST_AUDIO_FILE, korvane_base::Pipes::read);
            if (!bytes) return std::unexpected(fmt::format("{}: {}", named(version.path), bytes.error().reason));
            version.held = std::make_shared<const std::string>(std::move(*bytes));
        }
    }
    return {};
}

void add_midi_versions(std::vector<Set>& sets, std::span<const std::optional<fs::path>> midis, bool port_found) {
    if (!port_found) return;
    for (std::size_t i = 0; i < sets.size() && i < midis.size(); ++i) {
        if (!midis[i]) continue;
        Set& set = sets[i];
        set.versions.push_back({fmt::format("{} MIDI out", set.versions.size() + 1), *midis[i]});
        set.midi = *midis[i];
    }
}

}  // namespace korvane::compare
