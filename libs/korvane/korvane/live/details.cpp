/*
 * Builds the report as a list of lines and joins them at the end. App::details only reads state,
 * and each use of the player allows for there being none, so a report can be made without a
 * running output. The middle part depends on the output mode: a plugin names its host, while the
 * standalone program lists its output, delay and inputs. The closing lines are those gathered by
 * diag_tick.
 */
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "korvane/desktop/shell.hpp"
#include "korvane/live/app.hpp"
#include "korvane/product/product.hpp"
#include "korvane_base/env.hpp"

// The plain-text report of the program's state that goes with a fault report.
namespace korvane::live {
namespace {

constexpr std::uint32_t HOST_MODE = 3;

// A whole number as the details show one: halves away from zero, never "-0".
std::string whole(double value) {
    // Infinities and NaN are printed as they are. Otherwise 2.5 gives 3, where the format alone
    // would give 2, and -0.3 rounds to a negative zero that is replaced by 0.
    if (!std::isfinite(value)) return fmt::format("{}", value);
    const double rounded = std::round(value);
    return fmt::format("{:.0f}", rounded == 0.0 ? 0.0 : rounded);
}

// Besides HOST_MODE, any number not listed also reads as "Host".
std::string_view mode_name(std::uint32_t mode) {
    switch (mode) {
        case 0:
            return "Shared";
        case 1:
            return "Exclusive";
        case 2:
            return "Silent";
        default:
            return "Host";
    }
}

}  // namespace

std::string App::details() const {
    std::vector<std::string> out;
    out.push_back(fmt::format("{} 1.1.0 (build 385b538)", product::current().name));
    out.push_back(services_.os_version ? services_.os_version() : desktop::os_version());
    const double rate = player ? player->rate() : 0.0;
    if (output_mode == HOST_MODE) {
        out.push_back(host_name ? fmt::format("Plugin (VST3) in {}", *host_name)
                                : fmt::format("Plugin (VST3) in a host that did not give its name, {} Hz", whole(rate)));
    } else {
        out.emplace_back("Standalone");
        out.push_back(fmt::format("Output: {}, {}, {} Hz", mode_name(output_mode), player ? player->name() : "", whole(rate)));
        const std::uint64_t period = player ? player->device_period() : 0;
        // The check on the rate guards the divisions, and a period above 0 implies a player, so it
        // is used unchecked below. A period of 480 frames at 48000 Hz shows as 10 ms.
        if (period > 0 && rate > 0) {
            out.push_back(fmt::format("Delay: {} ms, played at {} ms (the sound device takes {} ms at a go)",
                                      whole(delay * 1000), whole(double(player->delay()) / rate * 1000),
                                      whole(double(period) / rate * 1000)));
        } else {
            out.push_back(fmt::format("Delay: {} ms", whole(delay * 1000)));
        }
        out.push_back(fmt::format("MIDI in: {}", midi_in ? midi_in->second : "none"));
        out.push_back(osc_in ? fmt::format("OSC: port {}", osc_port) : std::string("OSC: off"));
    }
    out.push_back(fmt::format("Preset: {}{}", preset_name, unsaved() ? " *" : ""));
    out.push_back(fmt::format("Layers on: {} of 4", std::count(slot_on.begin(), slot_on.end(), true)));
    out.push_back(fmt::format("Dynamic range: {}", dynamics_said()));
    const std::uint64_t dropouts = player ? player->stats()->dropouts.load(std::memory_order_relaxed) : 0;
    const std::uint64_t late = player ? player->stats()->late_events.load(std::memory_order_relaxed) : 0;
    out.push_back(fmt::format("Since start: {} dropouts, {} late notes", dropouts, late));
    // dropouts_zero is the count at the reset: 12 now against 9 then gives 3. A count below it
    // shows 0, because the unsigned subtraction would wrap to a huge number.
    if (dropouts_zero != 0)
        out.push_back(fmt::format("Since the count was set back to 0: {} dropouts",
                                  dropouts < dropouts_zero ? 0 : dropouts - dropouts_zero));
    std::string switches;
    // A switch is listed only when its value is exactly "1".
    for (const std::string_view name : {"KORVANE_TEST_NO_KEYS", "KORVANE_TEST_NO_REDRAW"})
        if (korvane_base::env::get(name) == std::optional<std::string>("1"))
            switches += (switches.empty() ? "" : ", ") + std::string(name);
    if (!switches.empty()) out.push_back("Test switches on: " + switches);
    // One line stands for about one second, so the number of lines is given as the number of
    // seconds.
    if (!lines.empty()) {
        out.push_back(fmt::format(
            "The last {} seconds, second by second (the sound's time; each part's share of a core):", lines.size()));
        out.insert(out.end(), lines.begin(), lines.end());
    }
    std::string text;
    for (const auto& line : out) {
        // Newlines go between lines only, so the report does not end with one.
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

}  // namespace korvane::live
