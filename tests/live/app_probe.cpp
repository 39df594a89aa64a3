// By hand: `app_probe --silent` builds the desktop application in a fresh temporary home with
// no sound card, ticks it for two seconds as the window would (60 frames a second), then prints
// the status line and the settings file it left. A look at the application with no window.
// `--room NAME` and `--preset ID` ask the App what the composing program would over OSC, after
// the start and before the ticks; each reply is printed as it arrives at the probe's socket.
// `--settings PATH` and `--file PATH` start it as the program's own options would, `--seconds S`
// ticks it for S seconds instead of two (0: the status as the window shows it first). Tests run
// it as a child process to see the desktop program's start-up on inputs that must not hold it.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "korvane/live/app.hpp"
#include "korvane/osc/wire.hpp"
#include "platform/udp.hpp"

namespace {

// One reply read from the probe's socket, printed as its address and arguments.
void print_reply(const platform::udp::Socket& socket) {
    std::vector<std::uint8_t> buffer(65536);
    const auto got = socket.receive(buffer);
    if (!got) return;
    std::vector<korvane::osc::Message> messages;
    korvane::osc::decode(std::span(buffer.data(), got->size), messages);
    for (const auto& m : messages) {
        std::cout << "reply: " << m.address;
        for (const auto& arg : m.args) {
            if (const auto* i = std::get_if<korvane::osc::Int>(&arg)) std::cout << " " << i->value;
            if (const auto* t = std::get_if<korvane::osc::Str>(&arg)) std::cout << " \"" << t->value << "\"";
        }
        std::cout << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> room;
    std::optional<std::string> preset;
    std::optional<std::string> settings;
    std::optional<std::string> file;
    double seconds = 2.0;
    bool silent = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--silent") {
            silent = true;
        } else if ((arg == "--room" || arg == "--preset") && i + 1 < argc) {
            (arg == "--room" ? room : preset) = argv[++i];
        } else if ((arg == "--settings" || arg == "--file") && i + 1 < argc) {
            (arg == "--settings" ? settings : file) = argv[++i];
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            silent = false;
            break;
        }
    }
    if (!silent) {
        std::cerr << "usage: app_probe --silent [--room NAME] [--preset ID] [--settings PATH] [--file PATH] [--seconds S]\n";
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
    args.settings = settings ? std::filesystem::path(*settings) : home / "settings.json";
    if (file) args.file = std::filesystem::path(*file);
    auto services = korvane::live::Services::system();
    services.known_folder = [](bool) { return std::optional<std::filesystem::path>{}; };
    auto app = korvane::live::App::create(args, std::move(services));
    if (!app) {
        std::cerr << "app_probe: " << app.error() << "\n";
        std::filesystem::remove_all(home);
        return 1;
    }
    if (room || preset) {
        auto socket = platform::udp::Socket::bind(platform::udp::Address::loopback_v4(0));
        if (!socket) {
            std::cerr << "app_probe: socket: " << socket.error().text << "\n";
        } else {
            if (room) {
                (*app)->space_answer({*room, socket->local()});
                print_reply(*socket);
            }
            if (preset) {
                (*app)->preset_answer({*preset, false, 0, socket->local()});
                print_reply(*socket);
            }
        }
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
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
    if (!settings) {
        std::ifstream in(home / "settings.json", std::ios::binary);
        std::cout << "settings.json:\n"
                  << std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) << "\n";
    }
    app->reset();
    std::filesystem::remove_all(home);
    return 0;
}
