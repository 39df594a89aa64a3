#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace korvane_test {

// The output of a program run to its end with these arguments (searched on PATH).
inline std::string output_of(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A test run from inside tmux must not talk to that tmux.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 5) != "TMUX=") env.push_back(*e);
    env.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (spawned == 0) {
        char buf[65536];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(out[0]);
    return text;
}

// Polls `done` every 10 ms for up to `limit`; whether it came true.
inline bool comes_true(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A tmux server of the test's own (its own socket, no configuration file) with one pane of
// `columns` x `rows` running `sh script`; the server ends with the object.
class Tmux {
public:
    Tmux(const std::filesystem::path& script, int columns, int rows)
        : socket_("korvane-test-" + std::to_string(getpid()) + "-" + std::to_string(counter()++)) {
        output_of({"tmux", "-L", socket_, "-f", "/dev/null", "new-session", "-d", "-s", "main", "-x",
                   std::to_string(columns), "-y", std::to_string(rows), "sh " + script.string()});
    }
    ~Tmux() { output_of({"tmux", "-L", socket_, "kill-server"}); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // The pane's lines, wrapped ones joined; with `escapes`, with the SGR sequences of their
    // styles; with `history`, from the first line scrolled off the top.
    std::vector<std::string> capture(bool escapes = false, bool history = false) const {
        std::vector<std::string> args = {"tmux", "-L", socket_, "capture-pane", "-p", "-J", "-t", "main"};
        if (escapes) args.push_back("-e");
        if (history) args.insert(args.end(), {"-S", "-"});
        std::istringstream in(output_of(args));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            // Joining keeps the blanks at the ends of lines; what tests look at ends with text.
            while (!line.empty() && line.back() == ' ') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    bool shows(const std::string& text) const { return output_of(capture_args()).find(text) != std::string::npos; }
    // A tmux format expanded for the pane, such as "#{alternate_on}".
    std::string display(const std::string& format) const {
        auto text = output_of({"tmux", "-L", socket_, "display-message", "-p", "-t", "main", format});
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    void keys(const std::vector<std::string>& names) const {
        std::vector<std::string> args = {"tmux", "-L", socket_, "send-keys", "-t", "main"};
        args.insert(args.end(), names.begin(), names.end());
        output_of(args);
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::vector<std::string> capture_args() const { return {"tmux", "-L", socket_, "capture-pane", "-p", "-J", "-t", "main"}; }

    std::string socket_;
};

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace korvane_test
