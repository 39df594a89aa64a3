#include "korvane/live/settings.hpp"

#include <cerrno>
#include <ctime>
#include <cstdio>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "korvane/files/json_document.hpp"
#include "korvane/files/rename_new.hpp"
#include "korvane/files/write_whole.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane/text/utf8.hpp"
#include "korvane_base/os_error.hpp"
#include "korvane_base/read_file.hpp"

namespace korvane::live {
namespace {

using Json = nlohmann::json;  // std::map underneath: members come out in byte order of their keys

// The file's bytes, or why they were not read. The checked open: a FIFO, a device or a folder
// named by --settings is refused at once instead of holding or flooding the program.
std::expected<std::string, korvane_base::Unread> read_bytes(const std::filesystem::path& path) {
    return korvane_base::read_named(path, LARGEST_SETTINGS);
}

bool missing(const korvane_base::Unread& unread) {
    return unread.kind == korvane_base::Unread::Kind::failed && (unread.error == ENOENT || unread.error == ENOTDIR);
}

// The document as an object, or nothing when the bytes are no UTF-8 JSON object.
std::optional<Json> object_of(const std::string& bytes) {
    if (!text::valid_utf8(bytes)) return std::nullopt;
    auto doc = json_document(bytes);
    if (!doc || !doc->is_object()) return std::nullopt;
    return std::move(*doc);
}

}  // namespace

void to_stderr(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::optional<std::string> setting(const std::filesystem::path& path, std::string_view key) {
    auto bytes = read_bytes(path);
    if (!bytes) return std::nullopt;
    auto doc = object_of(*bytes);
    if (!doc) return std::nullopt;
    auto found = doc->find(std::string(key));
    if (found == doc->end() || !found->is_string()) return std::nullopt;
    auto text = found->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> unusable_settings(const std::filesystem::path& path) {
    auto bytes = read_bytes(path);
    if (bytes || bytes.error().kind == korvane_base::Unread::Kind::failed) return std::nullopt;
    return std::move(bytes.error().reason);
}

std::filesystem::path unreadable_name(const std::filesystem::path& path, std::chrono::system_clock::time_point when,
                                      unsigned n) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) local = std::tm{};
    auto name = fmt::format("{}.unreadable-{:04}-{:02}-{:02}", path.filename().string(), local.tm_year + 1900,
                            local.tm_mon + 1, local.tm_mday);
    if (n >= 2) name += fmt::format("-{}", n);
    return path.parent_path() / name;
}

SettingWrite keep_setting(const std::filesystem::path& path, std::string_view key, std::string_view value) {
    SettingWrite result;
    Json doc = Json::object();
    if (auto bytes = read_bytes(path)) {
        if (auto kept = object_of(*bytes)) {
            doc = std::move(*kept);
        } else if (bytes->find_first_not_of(" \t\r\n") != std::string::npos) {
            // What the user kept there may still be read by hand or by another version: it keeps
            // a name of its own, never one an earlier such file holds, before the new file is made.
            const auto now = std::chrono::system_clock::now();
            for (unsigned n = 1;; ++n) {
                const auto aside = unreadable_name(path, now, n);
                const auto moved = rename_new(path, aside);
                if (moved) {
                    result.set_aside = aside;
                    break;
                }
                if (moved.error() != EEXIST || n >= 1000) {
                    result.error = korvane_base::os_error_text(moved.error());
                    return result;
                }
            }
        }
    } else if (!missing(bytes.error())) {
        // The file is there but cannot be read now, or is no settings file at all (a folder, a
        // device, a FIFO): rewriting it from nothing would lose every kept choice over what may
        // be a passing fault, or replace what the user named with a file of ours.
        result.error = std::move(bytes.error().reason);
        return result;
    }

    doc[text::lossy_utf8(key)] = text::lossy_utf8(value);
    const auto version = doc.find("version");
    if (version == doc.end() || !version->is_number_integer() ||
        (version->is_number_unsigned() ? version->get<std::uint64_t>() == 0 : version->get<std::int64_t>() <= 0)) {
        doc["version"] = 1;
    }

    // Members other programs left with broken UTF-8 would make the writer throw; they are written
    // with the replacement character instead.
    const std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace);
    if (auto written = write_whole(path, std::as_bytes(std::span(text.data(), text.size()))); !written) {
        result.error = korvane_base::os_error_text(written.error());
    }
    return result;
}

}  // namespace korvane::live
