/*
 * Hands work to the desktop's own helper programs: opening a target, showing a file in its folder,
 * copying text, and it also words the system's name. Openers are started and left running, their
 * ids kept in one locked list that the next start clears of ended ones. The clipboard and file
 * manager helpers are run to their end instead, and what they wrote or their status becomes the
 * failure's sentence. Showing a file does that in a worker and falls back to opening the folder,
 * so its caller learns only of failures found before the worker starts.
 */
#include "korvane/desktop/shell.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include "korvane/desktop/spawn.hpp"
#include "korvane/desktop/workers.hpp"
#include "korvane/product/product.hpp"
#include "korvane_base/os_error.hpp"

namespace korvane::desktop {
namespace {

namespace fs = std::filesystem;

// Null until a window registers its clipboard; `copy` then goes straight to xclip.
std::atomic<WindowClipboard> window_clipboard{nullptr};

// The openers started so far and not yet reaped. Nobody waits for them: each call reaps those
// that have ended, so none stays a zombie for long.
struct Openers {
    // Guards `running`; `start_opener` holds it from the reaping until the new id is stored.
    std::mutex lock;
    std::vector<pid_t> running;
};

Openers& openers() {
    static Openers* o = new Openers;  // never destroyed: an opener may be started at exit
    return *o;
}

// The caller holds the lock. WNOHANG keeps this from blocking: 0 means still running, so the id
// stays. ECHILD means there is no such child to wait for, and keeping that id would leave it in
// the list for good.
void reap_openers(Openers& o) {
    std::erase_if(o.running, [](pid_t pid) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

// xdg-open in a session of its own, not waited for.
std::expected<void, int> start_opener(const std::string& target) {
    Openers& o = openers();
    std::lock_guard guard(o.lock);
    reap_openers(o);
    const std::string argv[] = {"xdg-open", target};
    auto pid = spawn(argv, ChildStreams{}, true);
    if (!pid) return std::unexpected(pid.error());
    o.running.push_back(*pid);
    return {};
}

// One line on the error stream; a failing stream is ignored.
void tell(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// A helper's complaint as one line: the first line of what it wrote, else its status.
std::string complaint(const ChildResult& r, std::string_view program) {
    // Without a newline `find` gives npos, and `substr` then takes the whole text.
    std::string text = r.err.substr(0, r.err.find('\n'));
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) return text;
    if (r.exit_code < 0) return fmt::format("{} was ended by a signal", program);
    return fmt::format("{} ended with status {}", program, r.exit_code);
}

// Asks the file manager to show `file`; the failure's sentence, or nothing.
std::optional<std::string> ask_file_manager(const fs::path& file) {
    // dbus-send splits an array's items at commas; `file_uri` writes a comma as %2C, so a name
    // holding one stays a single item. Asking for the reply makes a refusal show in the exit
    // status, and the timeout bounds the wait to 5000 ms.
    const std::string argv[] = {"dbus-send",
                                "--session",
                                "--print-reply",
                                "--reply-timeout=5000",
                                "--dest=org.freedesktop.FileManager1",
                                "--type=method_call",
                                "/org/freedesktop/FileManager1",
                                "org.freedesktop.FileManager1.ShowItems",
                                "array:string:" + file_uri(file),
                                "string:"};
    auto ran = run_child(argv, {.keep_err = true});
    if (!ran) return "dbus-send could not be started: " + ran.error();
    if (ran->exit_code != 0) return complaint(*ran, "dbus-send");
    return std::nullopt;
}

// The value of an os-release assignment: unquoted, or in double quotes with backslash
// escapes, or in single quotes.
std::string release_value(std::string_view v) {
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        out += v[i];
    }
    return out;
}

// A file that opens but gives no name, or an empty one, does not end the search: the next file is
// still tried.
std::optional<std::string> pretty_name(const fs::path& root) {
    for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
        std::ifstream in(root / file);
        if (!in) continue;
        for (std::string line; std::getline(in, line);) {
            constexpr std::string_view key = "PRETTY_NAME=";
            if (!line.starts_with(key)) continue;
            std::string value = release_value(std::string_view(line).substr(key.size()));
            if (!value.empty()) return value;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string file_uri(const fs::path& absolute) {
    std::string out = "file://";
    for (unsigned char c : absolute.native()) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Success means only that xdg-open was started; what it makes of the target is not reported.
std::expected<void, std::string> open(std::string_view target) {
    const std::string t(target);
    if (auto started = start_opener(t); !started)
        return std::unexpected(fmt::format("could not open {}: {}", t, korvane_base::os_error_text(started.error())));
    return {};
}

std::expected<void, std::string> show_in_folder(const fs::path& path) {
    if (path.empty()) return std::unexpected(std::string(": cannot make an empty path absolute"));
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", path.string(), korvane_base::os_error_text(ec.value())));
    struct stat st {};
    // Tested before the worker starts, while the caller can still be given the error.
    if (::stat(absolute.c_str(), &st) != 0) return std::unexpected(fmt::format("{} isn't there any more.", absolute.string()));
    // The path is captured by value, since this function may return before the worker uses it.
    start_worker([absolute] {
        auto failure = ask_file_manager(absolute);
        if (!failure || workers_stopping()) return;
        tell(fmt::format("Show in the file manager: {}; opening the folder instead", *failure));
        (void)start_opener(absolute.parent_path().string());
    });
    return {};
}

void set_window_clipboard(WindowClipboard clipboard) noexcept { window_clipboard.store(clipboard); }

std::expected<void, std::string> copy(std::string_view text) {
    // Loaded once, so the pointer tested is the one called. An answer from the window is final,
    // even a failure; only no answer leads on to xclip.
    if (WindowClipboard window = window_clipboard.load()) {
        if (auto answer = window(text)) return *answer;
    }
    const std::string argv[] = {"xclip", "-selection", "clipboard", "-i"};
    auto ran = run_child(argv, {.input = text, .keep_err = true});
    if (!ran) return std::unexpected("the clipboard: " + ran.error());
    if (ran->exit_code != 0) return std::unexpected("the clipboard: " + complaint(*ran, "xclip"));
    return {};
}

// The name is read below `root`, but the kernel release is that of the running system. With no
// name found it reads like "Linux, kernel 6.1.0".
std::string os_version(const fs::path& root) {
    std::string out = pretty_name(root).value_or("Linux");
    utsname u{};
    if (::uname(&u) == 0 && u.release[0] != '\0') out += fmt::format(", kernel {}", u.release);
    return out;
}

}  // namespace korvane::desktop

namespace korvane {

// Only the exact text "default" is replaced; "Default" passes through unchanged.
std::string shown_name(std::string_view preset) {
    if (preset == "default") return std::string(product::current().default_sound_name);
    return std::string(preset);
}

}  // namespace korvane
