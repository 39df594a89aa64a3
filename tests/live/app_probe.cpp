// By hand: `app_probe --silent` builds the desktop application in a fresh temporary home with
// no sound card, ticks it for two seconds as the window would (60 frames a second), then prints
// the status line and the settings file it left. A look at the application with no window.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "korvane/live/app.hpp"

int main(int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]) != "--silent") {
        std::cerr << "usage: app_probe --silent\n";
        return 2;
    }
    char pattern[] = "/tmp/korvane-app-probe-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
        std::perror("app_probe: temporary home");
        return 1;
    }
    const std::filesystem::path home(made);

    korvane::live::LiveArgs args;
    args.silent = true;
    args.home = home;
    args.settings = home / "settings.json";
    auto services = korvane::live::Services::system();
    services.known_folder = [](bool) { return std::optional<std::filesystem::path>{}; };
    auto app = korvane::live::App::create(args, std::move(services));
    if (!app) {
        std::cerr << "app_probe: " << app.error() << "\n";
        std::filesystem::remove_all(home);
        return 1;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int ticks = 0;
    while (std::chrono::steady_clock::now() < until) {
        (*app)->tick();
        ++ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    std::cout << "home: " << home.string() << "\n";
    std::cout << "ticks: " << ticks << ", output mode " << (*app)->output_mode << ", "
              << (*app)->player->rate() << " Hz, delay " << (*app)->delay << " s\n";
    std::cout << "status: \"" << (*app)->status << "\"\n";
    std::ifstream in(home / "settings.json", std::ios::binary);
    std::cout << "settings.json:\n"
              << std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) << "\n";
    app->reset();
    std::filesystem::remove_all(home);
    return 0;
}
