#include "korvane/live/hosted/hosted.hpp"

#include <array>
#include <charconv>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvane/desktop/home.hpp"
#include "korvane/desktop/window_cli.hpp"
#include "korvane/presets/layer_json.hpp"

namespace korvane::live::hosted {
namespace {

using nlohmann::json;

std::string parse_error(const cli::Stop& stop) { return stop.text; }

}  // namespace

std::expected<Built, std::string> Hosted::create(std::uint32_t rate, std::optional<std::string_view> kept,
                                                 const std::optional<std::filesystem::path>& home) {
    return create(rate, kept, home, Services::system(), [](player::Player& p) { return p.take_host_render(); });
}

std::expected<Built, std::string> Hosted::create(std::uint32_t rate, std::optional<std::string_view> kept,
                                                 const std::optional<std::filesystem::path>& home, Services services,
                                                 TakeHostRender take) {
    // The render-ahead the host's events are scheduled by: 10 ms, with no floor in host mode.
    std::array<char, 32> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), 0.01);
    const std::string delay(digits.data(), written.ptr);

    cli::Program program;
    program.name = "korvane";
    program = WindowCli::augment_args(std::move(program));
    // The first of the fixed arguments is the program's name, which the parser does not read.
    const std::vector<std::string> arguments{"Belmire", "--delay", delay, "--osc-in", "0"};
    auto matches = cli::parse(program, std::span(arguments).subspan(1));
    if (!matches) return std::unexpected(parse_error(matches.error()));
    auto args = LiveArgs::from_arg_matches_mut(*matches);
    if (!args) return std::unexpected(parse_error(cli::usage_error(program, nullptr, args.error())));
    args->home = home;
    if (!home) {
        args->keeps_files = false;
        args->home_notes.push_back(no_home_known());
    }
    args->host = rate;
    args->records = false;

    auto app = App::create(std::move(*args), std::move(services));
    if (!app) return std::unexpected(std::move(app.error()));
    std::unique_ptr<player::HostRender> render = (*app)->player ? take(*(*app)->player) : nullptr;
    if (!render) return std::unexpected(std::string("the player has no host side"));

    // The main window at rest, as the desktop window makes it, but without a toolkit context:
    // the editor window brings one, on the host's user-interface thread.
    Hosted hosted(std::make_unique<gui::Gui>(std::move(*app), gui::Gui::NoToolkit{}));
    if (kept) {
        // The render goes before the application when the kept sound is refused.
        if (auto loaded = hosted.app().load_piano_text(*kept); !loaded) {
            render.reset();
            return std::unexpected(std::move(loaded.error()));
        }
        // The kept volume holds from the first frame the host asks for.
        render->renderer().settle_volume();
    }
    return Built(std::move(hosted), std::move(render));
}

std::unique_ptr<gui::kit::Toolkit> Hosted::prepare() { return std::make_unique<gui::kit::Toolkit>(); }

std::string Hosted::piano() const { return sound_text(app()); }

std::string sound_text(const App& app) {
    static constexpr const char* LETTERS[] = {"A", "B", "C", "D"};
    json layers = json::array();
    std::size_t on = 0;
    for (std::size_t s = 0; s < SLOTS; ++s) {
        if (!app.slot_on[s]) continue;
        ++on;
        layers.push_back(layer_json(s, app.slot_mix[s], app.slot_sound(s)));
    }
    json doc = {
        {"base", "default"},
        {"dynamics", app.dynamics},
        {"layers", std::move(layers)},
        {"volume", static_cast<double>(app.volume_db)},
    };
    if (on >= 2) doc["room"] = LETTERS[app.room_slot < SLOTS ? app.room_slot : 0];
    if (!(app.touch == touch::Touch{})) doc["touch"] = app.touch.text();
    if (app.sliders != 3) doc["sliders"] = static_cast<int>(app.sliders);
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace korvane::live::hosted
