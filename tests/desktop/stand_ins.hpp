#pragma once
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace korvane_test {

// Stand-ins for the desktop's helper programs, first on PATH while the object lives. Each
// writes its arguments as "[a][b]…" to "<name>.args" in the log folder (whole, by renaming),
// and what it read on its standard input to "<name>.input" when it reads any. How a stand-in
// answers is set per test with files in the log folder, so the test needs no environment of
// its own: "<name>.sleep" holds seconds it waits first (a dialog left open), "<name>.stdout" is
// printed, "<name>.stderr" is written to standard error and "<name>.status" is the exit status.
class StandIns {
public:
    explicit StandIns(const std::string& label) : tmp_(label) {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(log());
        for (const char* name : {"xdg-open", "dbus-send", "xclip", "zenity"}) write_script(name);
        const char* path = ::getenv("PATH");
        old_path_ = path ? std::optional<std::string>(path) : std::nullopt;
        ::setenv("PATH", (bin().string() + ":" + old_path_.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    ~StandIns() {
        if (old_path_) ::setenv("PATH", old_path_->c_str(), 1);
        else ::unsetenv("PATH");
    }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

    std::filesystem::path bin() const { return tmp_.path() / "bin"; }
    std::filesystem::path log() const { return tmp_.path() / "log"; }
    const std::filesystem::path& root() const { return tmp_.path(); }

    void linger(const std::string& name, int seconds) const { std::ofstream(log() / (name + ".sleep")) << seconds; }

    void answer(const std::string& name, const std::string& out, int status = 0, const std::string& err = "") const {
        std::ofstream(log() / (name + ".stdout")) << out;
        std::ofstream(log() / (name + ".stderr")) << err;
        std::ofstream(log() / (name + ".status")) << status;
    }

    // The arguments a stand-in was last run with, once it has run (waiting for a helper that
    // another process or thread starts); nothing when it never ran.
    std::optional<std::string> args_of(const std::string& name,
                                       std::chrono::milliseconds wait = std::chrono::seconds(10)) const {
        const auto file = log() / (name + ".args");
        if (!eventually([&] { return std::filesystem::exists(file); }, wait)) return std::nullopt;
        return read(file);
    }

    std::optional<std::string> input_of(const std::string& name) const {
        const auto file = log() / (name + ".input");
        if (!std::filesystem::exists(file)) return std::nullopt;
        return read(file);
    }

private:
    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void write_script(const std::string& name) const {
        const auto file = bin() / name;
        const std::string log_dir = log().string();
        std::ofstream out(file);
        out << "#!/bin/sh\n"
            << "log='" << log_dir << "'\n"
            << "name='" << name << "'\n"
            << "printf '[%s]' \"$@\" > \"$log/$name.args.tmp\"\n"
            << (name == "xclip" ? "cat > \"$log/$name.input\"\n" : "")
            << "mv \"$log/$name.args.tmp\" \"$log/$name.args\"\n"
            << "[ -f \"$log/$name.sleep\" ] && sleep \"$(cat \"$log/$name.sleep\")\"\n"
            << "[ -f \"$log/$name.stdout\" ] && cat \"$log/$name.stdout\"\n"
            << "[ -f \"$log/$name.stderr\" ] && cat \"$log/$name.stderr\" >&2\n"
            << "[ -f \"$log/$name.status\" ] && exit \"$(cat \"$log/$name.status\")\"\n"
            << "exit 0\n";
        out.close();
        ::chmod(file.c_str(), 0755);
    }

    TempFolder tmp_;
    std::optional<std::string> old_path_;
};

}  // namespace korvane_test
