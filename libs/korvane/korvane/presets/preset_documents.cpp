/*
 * Turns preset JSON into layers of knob values. Text goes to each_layer, which parses it, settles
 * slots and room, then builds each sound with sound_over on a base from base_preset and passes it
 * to a sink; the file functions read the text first and join the same path, and the collecting
 * ones use a sink that fills a vector. Refusals come back as strings that sound_fault labels with
 * the document and the file functions wrap in a PresetFault. In the other direction, with_curves
 * writes a sound's piano block and curves into JSON.
 */
#include "korvane/presets/preset_documents.hpp"

#include <algorithm>
#include <cerrno>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "korvane/files/json_document.hpp"
#include "korvane/presets/base_preset.hpp"
#include "korvane/presets/curve_bars.hpp"
#include "korvane/text/printable.hpp"
#include "korvane_base/quoted_text.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/params/table.hpp"

namespace korvane {
namespace {

using nlohmann::json;
using korvane_core::params::Params;

constexpr std::size_t SLOTS = 4;

// How a sound's own refusals begin ("preset file: 'gain' must be a number"); a document's label
// takes its place once the document is known.
constexpr std::string_view SOUND_FAULT = "preset file: ";

// A value that is no object gives null just as an absent key does, so array elements can be passed
// in unchecked. A key holding JSON null gives a non-null pointer, which is why callers also test
// the type. The pointer refers into `value` and must not outlive it.
const json* member(const json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// Slot letter "A" to "D", upper case only.
std::optional<unsigned> slot_of_letter(const json* v) {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    const auto& s = v->get_ref<const std::string&>();
    if (s.size() != 1 || s[0] < 'A' || s[0] > 'D') return std::nullopt;
    return static_cast<unsigned>(s[0] - 'A');
}

// A value of the wrong type takes the fallback instead of refusing the document: a level of "3" in
// quotes reads as 0 in each_layer.
double number_or(const json* v, double fallback) { return v != nullptr && v->is_number() ? v->get<double>() : fallback; }

std::uint16_t channel_mask(const json* v) {
    std::uint16_t mask = 0;
    if (v != nullptr && v->is_array()) {
        for (const auto& e : *v) {
            // Only integers as JSON writes them: 2.0 or "3" is no channel number.
            if (e.is_number_unsigned()) {
                const auto c = e.get<std::uint64_t>();
                if (c >= 1 && c <= 16) mask = static_cast<std::uint16_t>(mask | (1u << (c - 1)));
            } else if (e.is_number_integer()) {
                const auto c = e.get<std::int64_t>();
                if (c >= 1 && c <= 16) mask = static_cast<std::uint16_t>(mask | (1u << (c - 1)));
            }
        }
    }
    // With no usable channel the layer answers all sixteen: a missing key, the text "all", an
    // empty array and [0, 17] each end here with mask 0. Numbers out of range are otherwise just
    // dropped, so [1, 3, 17] gives 0x0005.
    return mask == 0 ? 0xFFFF : mask;
}

// The unsigned test comes first because is_number_integer also accepts unsigned values. The limit
// is applied at 64 bits before narrowing, so 300 becomes 3, where a plain cast would give 44.
std::int8_t octave_of(const json* v) {
    if (v == nullptr) return 0;
    if (v->is_number_unsigned()) return static_cast<std::int8_t>(std::min<std::uint64_t>(v->get<std::uint64_t>(), 3));
    if (v->is_number_integer()) return static_cast<std::int8_t>(std::clamp<std::int64_t>(v->get<std::int64_t>(), -3, 3));
    return 0;  // fractions (also 1.0) and other types
}

// Walks the knob table rather than the block's keys: a row "pe_x" takes the block's "x". Keys that
// match no row and entries that are not numbers are therefore passed over, unlike in apply_params,
// and only a value that the knob set refuses stops the sound.
std::expected<void, std::string> apply_piano_twins(const json& block, Params& values) {
    if (const json* params = member(block, "params"); params != nullptr && params->is_object()) {
        for (const auto& row : korvane_core::params::table()) {
            if (!row.name.starts_with("pe_") || row.name == "pe_voicing") continue;
            const auto it = params->find(std::string(row.name.substr(3)));
            if (it == params->end() || !it->is_number()) continue;
            if (auto ok = values.set(row.name, it->get<double>()); !ok) return ok;
        }
    }
    // The voicing is text outside the block's "params", so the loop above leaves its row out and
    // it is coded here. Any text other than the three named gives 0, while a missing voicing keeps
    // the base's value.
    if (const json* voicing = member(block, "voicing"); voicing != nullptr && voicing->is_string()) {
        const auto& v = voicing->get_ref<const std::string&>();
        const double code = v == "electric" ? 1 : v == "steel" ? 2 : v == "nylon" ? 3 : 0;
        if (auto ok = values.set("pe_voicing", code); !ok) return ok;
    }
    return {};
}

// Stops at the first refusal, leaving earlier curves already set in `values`; sound_over then
// returns the error in place of the values. The bars are checked before set_curve sees the name.
std::expected<void, std::string> apply_curves(const json& curves, Params& values) {
    // A json object iterates its keys in byte order, which is the order the curves are applied in.
    for (const auto& [key, entry] : curves.items()) {
        const auto bars = curve_bars(entry);
        if (!bars) {
            return std::unexpected(
                fmt::format("{}the curve of '{}' must be {} numbers", SOUND_FAULT, korvane_base::quoted_text(key),
                            korvane_core::params::CURVE_BARS));
        }
        if (auto ok = values.set_curve(key, *bars); !ok) return ok;
    }
    return {};
}

// Every entry must be a number, so a null or a quoted number refuses the whole sound.
std::expected<void, std::string> apply_params(const json& params, Params& values) {
    for (const auto& [key, entry] : params.items()) {
        if (!entry.is_number()) {
            return std::unexpected(fmt::format("{}'{}' must be a number", SOUND_FAULT, korvane_base::quoted_text(key)));
        }
        if (auto ok = values.set(key, entry.get<double>()); !ok) return ok;
    }
    return {};
}

// A sound's refusal, named for the document it is in ("preset file /x.json: 'gain' must be a
// number", "Andalusia: unknown parameter 'k0'"): a refusal of a knob's name or value (the knob
// set's own texts) would otherwise not say which file to put right. It quotes the document's keys,
// which may hold any character a JSON escape can write: control characters are shown as U+FFFD.
std::string sound_fault(std::string_view label, std::string_view fault) {
    // Dropping the general prefix keeps the label from being followed by a second one: "preset
    // file: 'gain' must be a number" under the label "Andalusia" becomes "Andalusia: 'gain' must
    // be a number".
    if (fault.starts_with(SOUND_FAULT)) fault.remove_prefix(SOUND_FAULT.size());
    return text::printable(fmt::format("{}: {}", label, fault));
}

// Each pair is the old name, then the current one. The array's size must equal the number of
// pairs: a spare element would hold empty names and match a name that folds to nothing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> RENAMED = {{
    {"Session Guitar", "Durezad Ezurazev Udediv"},
    {"Session Bass", "Session Electric Bass"},
    {"Electric", "Session Electric Guitar"},
    {"Upright", "Upright Bass"},
    {"Nylon Sketch", "Andalusia"},
}};

}  // namespace

namespace {

// The view points into `value` or at the caller's default, so it is valid only while both live. A
// "base" that is not text counts as missing.
std::string_view base_name(const json& value, std::string_view default_base) {
    const json* base = member(value, "base");
    return base != nullptr && base->is_string() ? std::string_view(base->get_ref<const std::string&>()) : default_base;
}

// A sound's piano block, curves and knob values over the values of its base.
std::expected<Params, std::string> sound_over(const json& value, std::expected<Params, std::string> values) {
    // The base comes in by value, so each_layer can pass its kept copy again for the next layer. A
    // refused base is handed straight back.
    if (!values) return values;

    // The order of the three steps decides which value wins: a piano "x" sets pe_x, and a "pe_x"
    // under the sound's own "params" then overrides it. A section of the wrong JSON type is
    // skipped, not refused.
    if (const json* piano = member(value, "piano"); piano != nullptr && piano->is_object()) {
        // The block is kept whole, including entries no knob takes, so with_curves can write it
        // out again.
        values->piano = std::make_shared<const json>(*piano);
        if (auto ok = apply_piano_twins(*piano, *values); !ok) return std::unexpected(ok.error());
    }
    if (const json* curves = member(value, "curves"); curves != nullptr && curves->is_object()) {
        if (auto ok = apply_curves(*curves, *values); !ok) return std::unexpected(ok.error());
    }
    if (const json* params = member(value, "params"); params != nullptr && params->is_object()) {
        if (auto ok = apply_params(*params, *values); !ok) return std::unexpected(ok.error());
    }
    return values;
}

}  // namespace

// Refusals come back without a document label; each_layer adds it for the flat documents it reads
// through here.
std::expected<Params, std::string> preset_from_json(const json& value, std::string_view default_base) {
    return sound_over(value, base_preset(base_name(value, default_base)));
}

std::expected<bool, std::string> each_layer(std::string_view text, std::string_view label,
                                            std::string_view default_base, const LayerSink& take) {
    auto parsed = json_document(text);
    if (!parsed) return std::unexpected(fmt::format("invalid {}: {}", label, parsed.error()));
    // The pointers from member and the views from base_name refer into this object, so it has to
    // stay unchanged until the last layer is handed on.
    const json doc = std::move(*parsed);

    const json* layers = member(doc, "layers");
    // A "layers" entry that is not an array makes the document flat. Its single layer keeps the
    // defaults of LayerPreset for slot, level, delay, channels and octave, as mix keys are read
    // only from list entries.
    if (layers == nullptr || !layers->is_array()) {
        auto sound = preset_from_json(doc, default_base);
        if (!sound) return std::unexpected(sound_fault(label, sound.error()));
        take(LayerPreset{.sound = std::move(*sound), .room = true});
        return false;
    }
    if (layers->empty()) return std::unexpected(fmt::format("{}: no layers in it", label));

    // The slots first, so that the layer carrying the room is known before any sound is made and
    // each layer can be handed on whole.
    std::vector<unsigned> slots(layers->size());
    for (std::size_t j = 0; j < layers->size(); ++j) {
        // A layer without a valid letter takes the slot of its place in the list, held at D: five
        // such layers get A, B, C, D, D.
        slots[j] = slot_of_letter(member((*layers)[j], "slot")).value_or(static_cast<unsigned>(std::min(j, SLOTS - 1)));
    }
    const auto room_letter = slot_of_letter(member(doc, "room"));
    // SLOTS is a value no slot holds, so a missing room letter finds nothing, as does a letter no
    // layer uses, and the room goes to layer 0. When layers share the letter the first one gets
    // it: slots 0, 1, 1 with room "B" give layer 1.
    const auto room_at = std::ranges::find(slots, room_letter.value_or(SLOTS));
    const std::size_t room = room_at != slots.end() ? static_cast<std::size_t>(room_at - slots.begin()) : 0;

    // Layers mostly share one base: it is made once and copied, so a document's length costs
    // little more than its parsing.
    std::optional<std::pair<std::string, std::expected<Params, std::string>>> last_base;
    for (std::size_t j = 0; j < layers->size(); ++j) {
        const json& e = (*layers)[j];
        const std::string_view base = base_name(e, default_base);
        // Only the latest base is held, so layers alternating between two bases make one each
        // time. The kept result may be a refusal, which sound_over returns and which ends the
        // loop.
        if (!last_base || last_base->first != base) last_base.emplace(std::string(base), base_preset(base));
        auto sound = sound_over(e, last_base->second);
        if (!sound) return std::unexpected(sound_fault(label, sound.error()));
        // Level and delay are limited rather than refused, so a level of 20 becomes 12 and a delay
        // of -5 becomes 0. A fault in a later layer comes after this one has gone to the sink.
        take(LayerPreset{
            .sound = std::move(*sound),
            .slot = slots[j],
            .level = static_cast<float>(std::clamp(number_or(member(e, "level"), 0.0), -40.0, 12.0)),
            .delay = static_cast<float>(std::clamp(number_or(member(e, "delay"), 0.0), 0.0, 250.0)),
            .channels = channel_mask(member(e, "channels")),
            .octave = octave_of(member(e, "octave")),
            .room = j == room,
        });
    }
    return true;
}

std::expected<PresetLayers, std::string> preset_layers(std::string_view text, std::string_view label,
                                                        std::string_view default_base) {
    PresetLayers out;
    auto layered = each_layer(text, label, default_base, [&](LayerPreset&& layer) { out.layers.push_back(std::move(layer)); });
    // Layers gathered before the refusal go away with `out`.
    if (!layered) return std::unexpected(std::move(layered.error()));
    out.layered = *layered;
    return out;
}

std::expected<std::string, PresetFault> preset_file_text(const std::filesystem::path& path, korvane_base::Pipes pipes) {
    auto text = korvane_base::read_named(path, LARGEST_PRESET, pipes);
    if (!text) {
        const std::string shown = text::printable(korvane_base::quoted_text(path.native()));
        auto why = text::printable(text.error().reason);
        // The error number is taken only for a failed read; other kinds use 0, which matches
        // neither permission code below.
        const int error = text.error().kind == korvane_base::Unread::Kind::failed ? text.error().error : 0;
        // The window says it in words; the full refusal, with the system's text, goes to the log.
        std::string unread = error == EACCES || error == EPERM ? "permission denied" : why;
        return std::unexpected(PresetFault{fmt::format("cannot read preset file {}: {}", shown, why), std::move(unread)});
    }
    return std::move(*text);
}

std::expected<bool, PresetFault> each_layer_of_text(const std::filesystem::path& path, std::string_view text,
                                                    std::string_view default_base, const LayerSink& take) {
    const std::string shown = text::printable(korvane_base::quoted_text(path.native()));
    auto layered = each_layer(text, fmt::format("preset file {}", shown), default_base, take);
    // The empty second field says the file was read and its contents were refused.
    if (!layered) return std::unexpected(PresetFault{std::move(layered.error()), std::nullopt});
    return *layered;
}

std::expected<bool, PresetFault> each_layer_of_file(const std::filesystem::path& path, std::string_view default_base,
                                                    const LayerSink& take) {
    // Pipes are always refused on this route; a caller that accepts one calls preset_file_text and
    // each_layer_of_text itself.
    auto text = preset_file_text(path, korvane_base::Pipes::refused);
    if (!text) return std::unexpected(std::move(text.error()));
    return each_layer_of_text(path, *text, default_base, take);
}

std::expected<PresetLayers, PresetFault> read_preset_file(const std::filesystem::path& path,
                                                          std::string_view default_base) {
    PresetLayers out;
    auto layered = each_layer_of_file(path, default_base, [&](LayerPreset&& layer) { out.layers.push_back(std::move(layer)); });
    if (!layered) return std::unexpected(std::move(layered.error()));
    out.layered = *layered;
    return out;
}

std::expected<PresetLayers, std::string> load_preset_layers(const std::filesystem::path& path,
                                                             std::string_view default_base) {
    auto layers = read_preset_file(path, default_base);
    // Only the full text passes on, so callers here cannot tell an unreadable file from a refused
    // document.
    if (!layers) return std::unexpected(std::move(layers.error().text));
    return std::move(*layers);
}

std::string current_name(std::string_view name) {
    // Both sides are folded, so "session-guitar" matches "Session Guitar". The result is not
    // looked up again, and a name without a match returns in its original spelling.
    const std::string folded = plain(name);
    for (const auto& [old_name, now] : RENAMED) {
        if (plain(old_name) == folded) return std::string(now);
    }
    return std::string(name);
}

// `value` must be an object or null, since indexing any other JSON type by key throws.
void with_curves(json& value, const Params& sound) {
    if (sound.piano) value["piano"] = *sound.piano;
    if (!sound.curves.empty()) {
        // Curves are gathered in a fresh object, so names already under "curves" in `value` do not
        // survive beside the new ones.
        json curves = json::object();
        for (const auto& [name, bars] : sound.named_curves()) curves[std::string(name)] = bars;
        value["curves"] = std::move(curves);
    }
}

}  // namespace korvane
