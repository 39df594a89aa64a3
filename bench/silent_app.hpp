#pragma once
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "korvane/live/app.hpp"

// The desktop application as the benchmarks make it: silent output, the system's services, a
// home folder of its own that goes when the benchmark ends, and no roaming folder (so nothing
// of the machine's own settings is read).
namespace korvane_bench {

// A temporary home named for the benchmark and this process; removed, with what it holds, when
// it goes. Declare it before the App that lives in it.
struct BenchHome {
    std::filesystem::path path;
    explicit BenchHome(std::string_view stem)
        : path(std::filesystem::temp_directory_path() / (std::string(stem) + "-" + std::to_string(::getpid()))) {}
    ~BenchHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;
};

inline std::expected<std::unique_ptr<korvane::live::App>, std::string> silent_app(const std::filesystem::path& home) {
    korvane::live::LiveArgs args;
    args.silent = true;
    args.settings = home / "settings.json";
    args.home = home;
    auto services = korvane::live::Services::system();
    services.known_folder = [](bool) { return std::optional<std::filesystem::path>{}; };
    return korvane::live::App::create(args, std::move(services));
}

}  // namespace korvane_bench
