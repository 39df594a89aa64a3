#include "korvane/sound/sound_args.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "korvane/presets/base_preset.hpp"
#include "korvane/presets/built_ins.hpp"
#include "korvane/presets/slot_layers.hpp"
#include "korvane/product/product.hpp"
#include "korvane/sound/engine_build.hpp"
#include "korvane_base/ascii_space.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_core/params/knob_set.hpp"
#include "korvane_core/params/knob_text.hpp"
#include "korvane_core/selections/selector.hpp"
#include "korvane_core/stream/layers.hpp"

namespace korvane {
namespace {

using korvane_core::params::Params;

// The built-in preset a --preset value names, renamed presets included, or null.
const BuiltIn* built_in_named(std::string_view value) {
    const std::string wanted = plain(current_name(value));
    for (const auto& entry : built_ins()) {
        if (plain(entry.name) == wanted) return &entry;
    }
    return nullptr;
}

std::expected<void, std::string> apply_space(std::string_view name, Params& values) {
    const auto& list = korvane_core::selections::space();
    const auto* choice = korvane_core::selections::Selector::find(list.choices, name);
    if (choice == nullptr) {
        std::string list_name(list.name);
        std::ranges::transform(list_name, list_name.begin(),
                               [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return std::unexpected(
            fmt::format("no {} called '{}' (see `korvane-cli selections`)", list_name, name));
    }
    list.apply(*choice, values);
    return {};
}

std::expected<void, std::string> apply_set(std::string_view text, Params& values) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) return std::unexpected(fmt::format("expected key=value, got '{}'", text));
    const auto number = korvane_core::params::read_number(korvane_base::trim(text.substr(eq + 1)));
    if (!number) return std::unexpected(fmt::format("invalid number in '{}'", text));
    return values.set(korvane_base::trim(text.substr(0, eq)), *number);
}

std::expected<void, std::string> apply_curve(std::string_view text, Params& values) {
    auto curve = korvane_core::params::split_curve(text);
    if (!curve) return std::unexpected(std::move(curve.error()));
    // Unlike the knob text form, the option tells how many bars it found.
    if (curve->bars.size() != korvane_core::params::CURVE_BARS)
        return std::unexpected(fmt::format("a curve has {} bars (C1 to C8): '{}'", curve->bars.size(), text));
    korvane_core::params::Bars bars{};
    std::ranges::copy(curve->bars, bars.begin());
    return values.set_curve(curve->knob, bars);
}

// Hands the layers of the preset the options choose to `take`, in list order; gives whether
// the preset had a "layers" list, or nothing when no preset is chosen (see `chosen`).
std::expected<std::optional<bool>, std::string> each_chosen_layer(const SoundArgs& args, const LayerSink& take) {
    const BuiltIn* entry = built_in_named(args.preset);
    if (!args.preset_file) {
        if (entry == nullptr) return std::optional<bool>{};
        auto layered = each_layer(entry->text, entry->name, "default", take);
        if (!layered) return std::unexpected(std::move(layered.error()));
        return std::optional<bool>(*layered);
    }
    // The built-in's own values are not used under a file: its base is "default".
    const std::string_view base = entry != nullptr ? std::string_view("default") : std::string_view(args.preset);
    auto layered = args.preset_text ? each_layer_of_text(*args.preset_file, *args.preset_text, base, take)
                                    : each_layer_of_file(*args.preset_file, base, take);
    if (!layered) return std::unexpected(std::move(layered.error().text));
    return std::optional<bool>(*layered);
}

// The chosen preset as it plays: its first layer's sound (what the front ends show and report)
// and the layers its slots keep. Only those are held while the preset is read, so a preset of
// tens of thousands of layers costs what one of four does.
struct Heard {
    Params first;
    SlotLayers slots;
    bool layered = false;
};

std::expected<std::optional<Heard>, std::string> heard(const SoundArgs& args) {
    Heard out;
    bool any = false;
    auto layered = each_chosen_layer(args, [&](LayerPreset&& layer) {
        if (!any) out.first = layer.sound;
        any = true;
        out.slots.place(std::move(layer));
    });
    if (!layered) return std::unexpected(std::move(layered.error()));
    if (!*layered) return std::optional<Heard>{};
    // The reader never gives a preset without layers.
    if (!any) korvane_base::fatal("a preset without layers");
    out.layered = **layered;
    return std::optional<Heard>(std::move(out));
}

}  // namespace

std::expected<SoundArgs, std::string> SoundArgs::with_preset_read(korvane_base::Pipes pipes) const {
    SoundArgs out = *this;
    if (!preset_file || preset_text) return out;
    auto text = preset_file_text(*preset_file, pipes);
    if (!text) return std::unexpected(std::move(text.error().text));
    out.preset_text = std::make_shared<const std::string>(std::move(*text));
    return out;
}

std::expected<std::optional<PresetLayers>, std::string> SoundArgs::chosen() const {
    PresetLayers out;
    auto layered = each_chosen_layer(*this, [&](LayerPreset&& layer) { out.layers.push_back(std::move(layer)); });
    if (!layered) return std::unexpected(std::move(layered.error()));
    if (!*layered) return std::optional<PresetLayers>{};
    out.layered = **layered;
    return std::optional<PresetLayers>(std::move(out));
}

std::expected<void, std::string> SoundArgs::adjust(Params& values) const {
    if (space) {
        if (auto ok = apply_space(*space, values); !ok) return ok;
    }
    for (const auto& text : sets) {
        if (auto ok = apply_set(text, values); !ok) return ok;
    }
    for (const auto& text : curves) {
        if (auto ok = apply_curve(text, values); !ok) return ok;
    }
    return {};
}

bool SoundArgs::plain() const noexcept {
    return preset == "default" && !preset_file && !space && sets.empty() && curves.empty();
}

std::expected<Params, std::string> SoundArgs::player_params() const {
    auto choice = heard(*this);
    if (!choice) return std::unexpected(std::move(choice.error()));
    auto values = *choice ? std::expected<Params, std::string>(std::move((*choice)->first)) : player_preset(preset);
    if (!values) return values;
    if (auto ok = adjust(*values); !ok) return std::unexpected(std::move(ok.error()));
    return values;
}

std::expected<std::uint16_t, std::string> SoundArgs::channels() const {
    auto choice = heard(*this);
    if (!choice) return std::unexpected(std::move(choice.error()));
    if (!*choice || !(*choice)->layered) return std::uint16_t{0xFFFF};
    return (*choice)->slots.channels();
}

std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> SoundArgs::engine(const Params& values,
                                                                                            double rate) const {
    const EngineSpec spec{.seed = seed, .dynamics = 0.0, .quality = quality};
    auto choice = heard(*this);
    if (!choice) return std::unexpected(std::move(choice.error()));
    if (!*choice || !(*choice)->layered) return spec.build(values, rate);

    // One engine a slot, for the layer the slot keeps: a layer that a later one replaces is
    // never heard, so it is not built.
    SlotLayers& slots = (*choice)->slots;
    const auto order = slots.in_order();
    for (const std::size_t s : order) {
        if (auto ok = adjust(slots.kept(s)->sound); !ok) return std::unexpected(std::move(ok.error()));
    }

    auto mix = std::make_unique<korvane_core::stream::layers::LayerMix>(rate);
    mix->share_room(slots.occupied(), slots.room());
    for (const std::size_t s : order) {
        const LayerPreset& layer = *slots.kept(s);
        auto engine = spec.build(layer.sound, rate);
        if (!engine) return std::unexpected(std::move(engine.error()));
        mix->set(s, std::move(*engine),
                 korvane_core::stream::layers::LayerSettings{
                     .level = layer.level, .delay = layer.delay, .channels = layer.channels, .octave = layer.octave});
    }
    return std::unique_ptr<korvane_core::stream::Engine>(std::move(mix));
}

std::string preset_option_value(std::string_view typed) {
    if (plain(current_name(typed)) == plain(product::current().default_sound_name)) return "default";
    return std::string(typed);
}

}  // namespace korvane
