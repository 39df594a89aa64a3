/*
 * Turns waiting OSC requests into changes of App's slots, a status line and a reply.
 * osc_requests_step is the way in and hands each request to its own method, which makes its checks
 * before its first write. The sound of edited_slot lives in App's own sound, preset and
 * preset_name, and that of the other slots in slots, so code that reads or replaces a layer has to
 * ask first which of the two holds it. New sounds are stored before start_build_slot is called,
 * and the reply goes out last.
 */
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "korvane/live/app.hpp"
#include "korvane/osc/file_requests.hpp"
#include "korvane/osc/reply.hpp"
#include "korvane/osc/wire.hpp"
#include "korvane/presets/base_preset.hpp"
#include "korvane/presets/built_ins.hpp"
#include "korvane/presets/preset_id.hpp"
#include "korvane/product/product.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane_base/quoted_text.hpp"
#include "korvane_core/selections/selector.hpp"

// The answers to what the composing program asks of the sound over OSC: the band's room, the
// layers' MIDI channels, and the presets (listing them, or opening one for the whole program or
// for the layers of one channel). Each request gets exactly one reply, sent from a socket of its
// own; a refused request changes nothing.
namespace korvane::live {
namespace {

using osc::Arg;
using osc::Int;
using osc::Str;

void send(const osc::Address& to, std::string_view address, std::vector<Arg> args) { osc::reply(to, address, args); }

// Who the status line says changed the sound: the composing program only when the request came
// from a program of the user's own, since any program on the machine may send these.
std::string_view who(osc::Sender sender) {
    switch (sender) {
        case osc::Sender::own_user: return "Tessaly";
        case osc::Sender::other_user: return "A program of another user";
        case osc::Sender::unknown: break;
    }
    return "A program over OSC";
}

}  // namespace

// The room is written into both sounds of each slot, silent ones included, so a slot switched on
// later already carries it. Only slots that are on, and the compare place when in use, are built
// again.
void App::space_answer(const osc::SpaceAsk& ask) {
    const auto& space = korvane_core::selections::space();
    const auto* choice = korvane_core::selections::Selector::find(space.choices, ask.name);
    if (choice == nullptr) {
        std::vector<std::string_view> names;
        for (const auto& c : space.choices) names.push_back(c.name);
        const std::string message = fmt::format("{} has no space called \"{}\"; its spaces: {}.", product::current().name,
                                                korvane_base::quoted_text(ask.name), fmt::join(names, ", "));
        send(ask.reply_to, "/qx/space_error", {Str{ask.name}, Str{message}});
        return;
    }
    // Preset sounds change with the sounds, so a room chosen this way is no unsaved change.
    space.apply(*choice, sound);
    space.apply(*choice, preset);
    for (auto& slot : slots) {
        space.apply(*choice, slot.sound);
        space.apply(*choice, slot.preset);
    }
    // The builds start right below from the sounds just changed, so a rebuild still waiting for
    // its time is dropped.
    rebuild_at.reset();
    for (std::size_t s = 0; s < SLOTS; ++s) {
        if (slot_on[s]) start_build_slot(s);
    }
    if (compare) start_build_slot(COMPARE_PLACE);
    status = fmt::format("{} set the band's room: {}.", who(ask.sender), choice->name);
    keep_status = true;
    send(ask.reply_to, "/qx/space_set", {Str{std::string(choice->name)}});
}

void App::channels_answer(const osc::ChannelsAsk& ask) {
    const auto& asked = ask.channels;
    // The whole list is judged before any layer is touched: with [1, 17] the bad second number
    // also keeps the first layer from moving to channel 1.
    if (asked.empty() || std::any_of(asked.begin(), asked.end(), [](std::int64_t c) { return c < 0 || c > 16; })) {
        // Refusals go to the same address as successes here, so only the text, starting with
        // "Nothing changed", tells the two apart.
        send(ask.reply_to, "/qx/channels_set",
             {Str{fmt::format("Nothing changed: the channels asked for ([{}]) are not one to {} channels, each 1 to 16 "
                              "or 0 for all.",
                              korvane_base::quoted_text(fmt::format("{}", fmt::join(asked, ", "))), SLOTS)}});
        return;
    }
    if (asked.size() > SLOTS) {
        send(ask.reply_to, "/qx/channels_set",
             {Str{fmt::format("Nothing changed: {} has {} slots, and {} channels were asked for.",
                              product::current().name, SLOTS, asked.size())}});
        return;
    }
    std::vector<std::size_t> on;
    for (std::size_t s = 0; s < SLOTS; ++s) {
        if (slot_on[s]) on.push_back(s);
    }
    if (on.empty()) on.push_back(edited_slot);  // never so: one slot always plays
    // Layers added below are copies of this one, the lowest slot that is on.
    const std::size_t source = on.front();
    auto name_of = [&](std::size_t s) -> const std::string& { return s == edited_slot ? preset_name : slots[s].name; };

    std::vector<std::string> lines;
    // Numbers are matched to the layers in slot order, and numbers left over each switch on the
    // lowest slot that is off. With slots 0 and 2 on, three numbers go to slots 0, 2 and then 1.
    // Layers beyond the end of the list keep their channels and are not named in the reply.
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const std::int64_t channel = asked[i];
        const std::string heard_on = channel == 0 ? std::string("all channels") : fmt::format("channel {}", channel);
        std::size_t layer = 0;
        if (i < on.size()) {
            layer = on[i];
            lines.push_back(fmt::format("layer {} (slot {}, {}) on {}", i + 1, slot_name(layer), name_of(layer), heard_on));
        } else {
            const auto off = std::find(slot_on.begin(), slot_on.end(), false);
            if (off == slot_on.end()) break;  // four numbers at most, so never
            layer = static_cast<std::size_t>(off - slot_on.begin());
            Slot copy{slot_sound(source), source == edited_slot ? preset : slots[source].preset, name_of(source), {}};
            if (layer == edited_slot) {
                sound = std::move(copy.sound);
                preset = std::move(copy.preset);
                preset_name = std::move(copy.name);
                undo.clear();
            } else {
                slots[layer] = std::move(copy);
            }
            // This also copies the source's channels, which an earlier round may have just set;
            // they are overwritten below. For [1, 0] with one layer on, the copy first holds
            // 0x0001 and then gets 0xFFFF.
            slot_mix[layer] = slot_mix[source];
            toggle_layer(layer);
            on.push_back(layer);
            lines.push_back(fmt::format("layer {} (slot {}, added: {}, as slot {}) on {}", i + 1, slot_name(layer),
                                        name_of(layer), slot_name(source), heard_on));
        }
        // One bit for each MIDI channel, channel 1 lowest: channel 10 gives 1 << 9, or 0x0200.
        // Channel 0 sets all sixteen bits. preset_answer tests the same bits to find a channel's
        // layers.
        slot_mix[layer].channels =
            channel == 0 ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(1u << (channel - 1));
        push_mix(layer);
    }
    layered = false;
    std::string result = fmt::format("{}.", fmt::join(lines, "; "));
    // The list is never empty here, since the first number always finds a layer, so this turns the
    // "l" of the first "layer" into a capital.
    result[0] = 'L';
    status = fmt::format("{} set the channels: {}", who(ask.sender), result);
    keep_status = true;
    send(ask.reply_to, "/qx/channels_set", {Str{result}});
}

void App::preset_answer(const osc::PresetAsk& ask) {
    const auto& product = product::current();
    // Larger numbers count as 16, so the shifts by channel - 1 below stay within the sixteen bits
    // of the mask. 0 stands for the whole program.
    const std::uint8_t channel = std::min<std::uint8_t>(ask.slot, 16);
    std::vector<std::size_t> targets;
    if (channel == 0) {
        targets.push_back(edited_slot);
    } else {
        for (std::size_t s = 0; s < SLOTS; ++s) {
            // Several layers can listen on one channel, and all of them become targets; a layer
            // set to all channels is a target whichever channel is asked.
            if (slot_on[s] && ((slot_mix[s].channels >> (channel - 1)) & 1u)) targets.push_back(s);
        }
    }
    auto error = [&](std::string_view id, std::string message) {
        send(ask.reply_to, "/qx/preset_error", {Str{std::string(id)}, Str{std::move(message)}});
    };

    if (!ask.name) {
        std::string current;
        if (!targets.empty()) {
            const std::size_t first = targets.front();
            const std::string& name = first == edited_slot ? preset_name : slots[first].name;
            std::optional<std::string> id;
            // Two presets can show the same name, so the id remembered at opening is preferred as
            // long as its name still matches. Otherwise the first preset in the order with that
            // name is taken, and with no match the current id is sent empty.
            if (first == edited_slot && opened_preset && opened_preset->second == name) id = opened_preset->first;
            if (!id) {
                for (auto& [order_id, shown] : preset_order()) {
                    if (shown == name) {
                        id = std::move(order_id);
                        break;
                    }
                }
            }
            if (id) current = kept_preset_id(*id);
        }
        bool changes = false;
        if (channel == 0) {
            changes = unsaved();
        } else {
            changes = std::any_of(targets.begin(), targets.end(), [&](std::size_t s) { return slot_changed(s); });
        }
        std::vector<Arg> args{Str{text::lossy_utf8(current)}, Int{changes ? 1 : 0}};
        auto add = [&](std::string id, std::string shown, std::string group, bool has_layers) {
            // A preset of several layers opens only for the whole program.
            if (channel != 0 && has_layers) return;
            args.emplace_back(Str{text::lossy_utf8(id)});
            args.emplace_back(Str{std::move(shown)});
            args.emplace_back(Str{std::move(group)});
        };
        add("builtin:default", std::string(product.default_sound_name), "Session", false);
        for (const auto& b : built_ins()) {
            const auto read = preset_layers(b.text, b.name, "default");
            add("set:" + b.name, b.name, b.family, read && read->layered);
        }
        for (const auto& path : preset_files(kept_home())) {
            add("file:" + path.string(), text::lossy_utf8(path.stem().string()), "Your presets",
                layers_in(path).has_value());
        }
        // A list longer than one datagram would never arrive: it keeps the presets that fit, each
        // whole, since a cut id could not be asked for.
        if (osc::encode("/qx/presets_list", args).size() > osc::LARGEST_ANSWER) {
            // Halves the range between a count that fits and one known to be too long; the two
            // leading values and three for each preset give the 2 + 3 * n. If 5 of 8 presets fit,
            // it tries 4 (fits), 6 (too long) and 5 (fits), then stops with fit 5 and keeps 17
            // values. The list is cut from its end, so the user's own files go before the
            // built-ins.
            std::size_t fit = 0, over = (args.size() - 2) / 3;
            while (over - fit > 1) {
                const std::size_t mid = fit + (over - fit) / 2;
                const auto listed = std::span<const Arg>(args).first(2 + 3 * mid);
                (osc::encode("/qx/presets_list", listed).size() <= osc::LARGEST_ANSWER ? fit : over) = mid;
            }
            args.resize(2 + 3 * fit);
        }
        send(ask.reply_to, "/qx/presets_list", std::move(args));
        return;
    }

    const std::string& asked = *ask.name;
    // Comes before the lookups below, so a refused name never reaches preset_by_id.
    if (const auto file = preset_file_of(asked)) {
        // A preset file is a name, never one of the program's own descriptors.
        if (auto refused = osc::own_descriptor_refusal(std::string(*file), product.name)) {
            error(asked, osc::sentence(std::move(*refused)));
            return;
        }
    }
    const auto id = list_preset_id(asked);
    if (!id) {
        // A position is no kept id: say the number asked, not the built-in that sits there now.
        const std::string shown = asked.starts_with("set:") ? asked.substr(4) : preset_name_of(asked);
        error(asked, fmt::format("{} has no preset {}.", product.name, korvane_base::quoted_text(shown)));
        return;
    }
    auto found = preset_by_id(*id);
    if (!found) {
        error(asked, preset_refused(*id, found.error()));
        return;
    }
    auto& [knobs, shown, has_layers] = *found;

    if (channel == 0) {
        // The bare word "unsaved" is the whole message, unlike the sentences of the other
        // refusals. The same request with its flag set goes ahead and replaces the changed sound.
        if (unsaved() && !ask.flag) {
            error(asked, "unsaved");
            return;
        }
        open_preset(*id);
        status = fmt::format("{} chose the preset {}.", who(ask.sender), shown);
        keep_status = true;
        send(ask.reply_to, "/qx/preset_set", {Str{asked}, Str{shown}, Int{0}});
        return;
    }
    if (has_layers) {
        error(asked, fmt::format("{} has several layers: it is for the whole program, not one layer.", shown));
        return;
    }
    if (targets.empty()) {
        error(asked, fmt::format("No layer of {} listens on channel {}.", product.name, channel));
        return;
    }
    // Only the layers about to be replaced are asked about; unsaved changes in a layer on another
    // channel don't stand in the way.
    if (!ask.flag && std::any_of(targets.begin(), targets.end(), [&](std::size_t s) { return slot_changed(s); })) {
        error(asked, "unsaved");
        return;
    }
    std::vector<std::string_view> names;
    // The knobs are copied, not moved, because each target needs its own. slot_mix is left alone,
    // so a layer keeps its channels and still answers to the same channel afterwards.
    for (const std::size_t s : targets) {
        if (s == edited_slot) {
            sound = knobs;
            // Sound and preset start out equal, so the layer has no changes against its preset
            // until a knob is moved.
            preset = knobs;
            preset_name = shown;
            // Lets a later list request name this preset by its id without searching by name.
            opened_preset = std::pair{*id, shown};
        } else {
            slots[s] = Slot{knobs, knobs, shown, {}};
        }
        start_build_slot(s);
        names.push_back(slot_name(s));
    }
    layered = false;
    status = fmt::format("{} chose {} for channel {} (slot {}).", who(ask.sender), shown, channel,
                         fmt::join(names, ", "));
    keep_status = true;
    send(ask.reply_to, "/qx/preset_set", {Str{asked}, Str{shown}, Int{channel}});
}

// Takes at most one request of each kind per call. Channels go first, so a preset asked for in the
// same step is aimed at layers by their new channels, and its reply describes the state after both
// changes.
void App::osc_requests_step() {
    if (!osc_in) return;
    if (auto ask = osc_in->take_channels()) channels_answer(*ask);
    if (auto ask = osc_in->take_space()) space_answer(*ask);
    if (auto ask = osc_in->take_preset()) preset_answer(*ask);
}

}  // namespace korvane::live
