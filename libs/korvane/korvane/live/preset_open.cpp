#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/product/product.hpp"
#include "korvane/text/printable.hpp"
#include "korvane_core/params/table.hpp"

// Opening presets, the previous/next keys and the tests for changes that no preset file holds.
namespace korvane::live {
namespace {

using korvane_core::params::Params;

// The knob values differ by more than the rounding noise of a preset file's decimals.
// Both sets hold one value per table row in table order, so rows are compared by position:
// the window asks every frame.
bool values_differ(const Params& a, const Params& b) {
    const std::size_t n = std::min({a.values.size(), b.values.size(), korvane_core::params::COUNT});
    for (std::size_t i = 0; i < n; ++i) {
        if (std::abs(a.values[i] - b.values[i]) > 1e-9) return true;
    }
    return false;
}

}  // namespace

std::string App::preset_refused(std::string_view id, const PresetFault& fault) {
    const std::string shown = text::printable(preset_name_of(id));
    services_.err(fmt::format("preset {}: {}\n", shown, fault.text));
    // A file that was never read is not called damaged: the reader's reason is the true one.
    if (fault.unread) return fmt::format("Can't open the preset “{}”: {}.", shown, *fault.unread);
    return fmt::format("Can't open the preset “{}”: the file is damaged or was made by another version of {}.", shown,
                       product::current().name);
}

void App::open_preset(std::string id) {
    if (auto refused = try_open_preset(std::move(id))) status = std::move(*refused);
}

std::optional<std::string> App::try_open_preset(std::string id) {
    auto read = read_preset(id);
    if (!read) return preset_refused(id, read.error());
    if (read->layers.layered) {
        load_layers(std::move(read->layers.layers), read->name);
    } else {
        if (layered) {
            layered = false;
            for (std::size_t s = 0; s < SLOTS; ++s) {
                if (s != edited_slot && slot_on[s]) {
                    vacate(s);
                    slot_on[s] = false;
                }
            }
            slot_mix.fill(FULL_MIX);
            slot_mute = {};
            slot_solo = {};
            sync_layers();
            push_mix(edited_slot);
            push_audible();
        }
        Params knobs = std::move(read->layers.layers.front().sound);
        preset = knobs;
        sound = std::move(knobs);
        preset_name = read->name;
        rebuild_at = services_.now();
    }
    if (settings_path) keep("preset", kept_preset_id(id));
    opened_preset = std::pair{std::move(id), std::move(read->name)};
    return std::nullopt;
}

void App::open_kept_preset(std::string_view kept_id) {
    const auto& product = product::current();
    auto id = list_preset_id(kept_id);
    // A folder where the kept file was is no preset, but it is there: the reader says what it is.
    if (!id && names_folder(kept_id)) id = std::string(kept_id);
    // Whatever else the start has to say, the user must learn that this is not their sound:
    // the reason holds the line in its turn, and goes to standard error.
    if (!id) {
        const std::string shown = text::printable(preset_name_of(kept_id));
        const std::string_view where = kept_id.starts_with("file:") ? kept_id.substr(5) : kept_id;
        notice(fmt::format("The preset “{}” isn't there any more. {} starts on {}.", shown, product.name,
                           product.default_sound_name),
               fmt::format("preset {}: {} isn't there any more; starting on {}", shown, text::printable(where),
                           product.default_sound_name));
        return;
    }
    if (auto refused = try_open_preset(std::move(*id))) {
        hold(std::move(*refused));
        return;
    }
    // The window comes up with the kept preset sounding, or after half a minute at most.
    const Instant opened = services_.now();
    while (!slot_builds.empty() || rebuild_at) {
        const Instant now = services_.now();
        if (now > opened && now - opened >= std::chrono::seconds(30)) break;
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void App::step_preset(bool next) {
    auto target = preset_step(preset_order(), next);
    if (!target) return;
    if (unsaved()) {
        ask_open(std::move(*target));
    } else {
        open_preset(std::move(*target));
    }
    order_stamp.reset();
}

bool App::changed() const {
    if (values_differ(sound, preset)) return true;
    if (sound.curves.size() != preset.curves.size()) return true;
    for (std::size_t i = 0; i < sound.curves.size(); ++i) {
        if (!(sound.curves[i] == preset.curves[i])) return true;
    }
    return false;
}

bool App::slot_changed(std::size_t slot) const {
    if (slot == edited_slot) return values_differ(sound, preset);
    return values_differ(slots.at(slot).sound, slots.at(slot).preset);
}

bool App::unsaved() const {
    if (changed()) return true;
    for (std::size_t s = 0; s < SLOTS; ++s) {
        if (s != edited_slot && slot_on[s] && slot_changed(s)) return true;
    }
    return false;
}

void App::preset_flags_step(Instant now) {
    const bool due = preset_name != order_stamp_name || !order_stamp ||
                     (now > *order_stamp && now - *order_stamp >= std::chrono::seconds(1));
    if (!due) return;
    const auto order = preset_order();
    has_prev = preset_step(order, false).has_value();
    has_next = preset_step(order, true).has_value();
    order_stamp_name = preset_name;
    order_stamp = now;
}

}  // namespace korvane::live
