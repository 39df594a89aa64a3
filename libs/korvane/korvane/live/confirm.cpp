/*
 * Carries out the open dialog's choice. confirm_dialog first deals with the cases that leave the
 * dialog open, then moves it out of the member and acts on its kind: a question's follow-up, a
 * preset save, or the chosen row of a list, found by its key. The helpers above it check a typed
 * name, look for a preset file already using it and word the status. Most outcomes are told
 * through status, and choices that change the sound set rebuild_at rather than building here.
 */
#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include "korvane/files/write_whole.hpp"
#include "korvane/live/app.hpp"
#include "korvane/live/settings.hpp"
#include "korvane/text/lower.hpp"
#include "korvane/text/white_space.hpp"
#include "korvane_base/os_error.hpp"
#include "korvane_core/reverb/reverb_types.hpp"
#include "korvane_core/selections/selector.hpp"
#include "korvane_base/utf8.hpp"

// What Enter or OK does in the open dialog: the chosen list row, the typed preset name, the
// question's follow-up.
namespace korvane::live {
namespace {

namespace fs = std::filesystem;
using korvane_core::loudness::FILE_ENDINGS;
using korvane_core::loudness::FILE_LEVELS;

// Counted in characters as name_shape counts them, not in bytes.
constexpr std::size_t LONGEST_NAME = 100;

// Characters of a UTF-8 text and whether one is a letter or a digit (Unicode alphabetic or
// numeric).
std::pair<std::size_t, bool> name_shape(std::string_view text) {
    // A malformed sequence counts as one character but can't serve as the letter or digit. "½"
    // gives 1 and true, "!!" gives 2 and false.
    std::size_t count = 0;
    bool letter_or_digit = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto step = korvane_base::next_utf8(text.substr(at));
        at += step.length;
        ++count;
        if (step.kind != korvane_base::Utf8Step::Kind::Valid) continue;
        const auto c = static_cast<UChar32>(step.code_point);
        const auto type = u_charType(c);
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
            type == U_OTHER_NUMBER)
            letter_or_digit = true;
    }
    return {count, letter_or_digit};
}

// The first user preset file whose stem, lower-cased, is the file name lower-cased.
std::optional<fs::path> existing_preset(const fs::path& folder, std::string_view file_name) {
    // Directory order is unspecified, so if several files differ only in case, any of them may be
    // the one returned. A folder that can't be opened, such as one not made yet, reads as no
    // existing preset.
    const std::string wanted = text::lower(file_name);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        const fs::path& path = it->path();
        // Only the stem is compared without regard to case; the extension must be exactly ".json".
        if (path.extension() == ".json" && text::lower(path.stem().string()) == wanted) return path;
    }
    return std::nullopt;
}

// Whether two paths are one directory entry (a name written over itself, whatever its case
// on a folder that ignores case).
bool same_entry(const fs::path& a, const fs::path& b) {
    // lstat does not follow links, so a symbolic link and its target are two entries. If either
    // path can't be examined, the answer is no.
    struct stat sa {};
    struct stat sb {};
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Needs at least two slots: the last is taken with back(), and a single one would leave nothing
// before the "and". Three slots come out as the first two joined by a comma, then "and" and the
// third.
std::string slot_letters(const std::vector<std::size_t>& slots) {
    std::string out;
    for (std::size_t i = 0; i + 1 < slots.size(); ++i) {
        if (!out.empty()) out += ", ";
        out += slot_name(slots[i]);
    }
    return fmt::format("{} and {}", out, slot_name(slots.back()));
}

}  // namespace

// The early returns leave the dialog open. From the point where it is moved out it counts as
// closed, and a branch that wants it back must set it again.
void App::confirm_dialog() {
    if (!dialog) return;
    // A heading can be selected but stands for no choice, so Enter on it does nothing.
    if (const auto* list = dialog->as<Dialog::List>();
        list && list->selected < list->rows.size() && is_heading(list->rows[list->selected]))
        return;
    // Pop-ups that confirming leaves open.
    if (dialog->as<Dialog::Layers>() || dialog->as<Dialog::Comparing>() || dialog->as<Dialog::Rendered>())
        return;
    // Enter makes the video while the box still shows its choices; later it does nothing.
    if (const auto* video = dialog->as<Dialog::Video>()) {
        if (video->box && video->box->stage.idle()) video_box(0);
        return;
    }
    Dialog taken = std::move(*dialog);
    // Cleared before the follow-up runs, because some branches put a new dialog in the same
    // member; clearing it afterwards would close that one.
    dialog.reset();

    if (auto* question = taken.as<Dialog::Question>()) {
        std::visit(
            [&](auto& then) {
                using T = std::decay_t<decltype(then)>;
                if constexpr (std::is_same_v<T, Then::Exit>) {
                    quit = true;
                } else if constexpr (std::is_same_v<T, Then::Load>) {
                    open_preset(then.id);
                } else {
                    // Every alternative other than Exit and Load lands here, so a new one needs
                    // its own branch above or it would be treated as a deletion.
                    delete_preset_file(then.path, then.name);
                }
            },
            question->then.what);
        return;
    }
    if (auto* save = taken.as<Dialog::SaveName>()) {
        const std::string trimmed(text::trim_white(save->name));
        // Puts the dialog back with the text as typed, untrimmed, and the cursor where it was. An
        // empty pending means that the next Enter checks for an existing file again; a filled one
        // lets it overwrite.
        const auto reopen = [&](std::optional<std::string> pending) {
            dialog = Dialog{Dialog::SaveName{
                .cursor = save->cursor, .pending = std::move(pending), .title = save->title, .name = save->name}};
        };
        if (trimmed.empty()) {
            status = "Type a name for the preset first.";
            reopen(std::nullopt);
            return;
        }
        const auto [length, letter_or_digit] = name_shape(trimmed);
        if (length > LONGEST_NAME || !letter_or_digit) {
            status = "Give the preset a name of 1–100 characters with a letter or a number in it.";
            reopen(std::nullopt);
            return;
        }
        if (!keeps_files) {
            status = "The preset could not be saved: no home folder was found to keep it in.";
            return;
        }
        const fs::path folder = home / "presets";
        const std::string file_name = preset_file_name(trimmed);
        const std::optional<fs::path> existing = existing_preset(folder, file_name);
        // The first Enter on a name already in use only reopens the dialog with pending set. The
        // second finds pending set and goes on to write.
        if (!save->pending && existing) {
            reopen(trimmed);
            return;
        }
        std::error_code ec;
        // The error is not looked at here: without a folder the write below fails, and that
        // failure is what the user is told.
        fs::create_directories(folder, ec);
        const auto [json, held] = preset_json();
        // With the replace handler, bytes that are not valid UTF-8 become the replacement
        // character; the default handler would throw. Such bytes can get this far, since
        // name_shape accepts them as characters.
        const std::string text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        const fs::path target = folder / (file_name + ".json");
        // Writing comes before the older spelling is removed and before any state changes, so a
        // failed write leaves the old file and the program's idea of the open preset as they were.
        if (auto written = write_whole(target, std::as_bytes(std::span(text))); !written) {
            status = fmt::format("The preset could not be saved: {}.", korvane_base::os_error_text(written.error()));
            return;
        }
        // The one file left is the name as typed now: an older spelling of it goes.
        if (existing && !same_entry(*existing, target)) fs::remove(*existing, ec);
        preset = sound;
        preset_name = file_name;
        // The same id goes into the kept setting and opened_preset, so both point to the file just
        // written.
        const std::string id = "file:" + target.string();
        keep("preset", id);
        opened_preset = std::pair{id, file_name};
        status = fmt::format("Preset saved: {}.", file_name);
        // With two or more layers in the file, the other slots it holds take their current sound
        // as their saved state too. The edited slot is skipped because preset and preset_name were
        // set for it above.
        if (held.size() >= 2) {
            for (const std::size_t slot : held) {
                if (slot == edited_slot || slot >= SLOTS) continue;
                slots[slot].preset = slots[slot].sound;
                slots[slot].name = file_name;
            }
            status = fmt::format("Preset saved: {} (layers {}).", file_name, slot_letters(held));
        }
        return;
    }
    auto* list = taken.as<Dialog::List>();
    if (!list) return;  // the key curve and About close; nothing else
    // An empty list ends here as well: the dialog closes and nothing is chosen.
    if (list->selected >= list->rows.size()) return;
    const std::string key = list->rows[list->selected].key;
    switch (list->kind) {
        case ListKind::Presets:
            if (unsaved()) {
                ask_open(key);
            } else {
                open_preset(key);
            }
            return;
        case ListKind::MidiIn:
            // The choice is stored before connecting, so it is kept whatever connect_midi makes of
            // the port. An empty key is the row that closes the input, and it is stored the same
            // way.
            keep("midi_in", key);
            midi_in_lost.reset();
            if (!key.empty()) {
                connect_midi(key);
            } else {
                midi_in.reset();
                load_touch("");
                status = "MIDI input closed.";
            }
            return;
        case ListKind::Output:
            set_output(key == "exclusive" ? 1 : 0);
            return;
        case ListKind::MidiFile:
            if (key == "browse") {
                // While an earlier chooser still has its receiver here, no second one is opened.
                // The picked file arrives later through midi_file_rx, not in this call.
                if (!midi_file_rx && services_.midi_file) {
                    std::optional<fs::path> kept_folder;
                    if (auto folder = kept("midi_folder")) kept_folder = fs::path(*folder);
                    std::optional<fs::path> loaded;
                    if (file_play) loaded = file_play->path;
                    midi_file_rx = services_.midi_file(kept_folder, loaded);
                }
                status = "Choose a MIDI file in the window that opened.";
            } else {
                load_file(fs::path(key), false);
            }
            return;
        case ListKind::Room: {
            const auto types = korvane_core::dsp::reverb_types();
            const auto type = std::find_if(types.begin(), types.end(), [&](const auto& t) { return t.name == key; });
            // An unknown key leaves before push_undo, so no empty undo step is made.
            if (type == types.end()) return;
            push_undo();
            // The order must match that of the type's values: values[2], for example, goes to
            // reverb_size. The loop's 6 is tied to both lists.
            static constexpr std::string_view KNOBS[] = {"reverb_amount",     "reverb_decay",     "reverb_size",
                                                         "reverb_predelay",   "reverb_brightness", "reverb_character"};
            for (std::size_t i = 0; i < 6; ++i) (void)sound.set(KNOBS[i], type->values[i]);
            rebuild_at = services_.now();
            status = fmt::format("Reverb: {}.", type->name);
            return;
        }
        case ListKind::Velocity: {
            const auto row = std::find_if(touch::SHAPES.begin(), touch::SHAPES.end(), [&](const auto& r) { return r.label == key; });
            if (row == touch::SHAPES.end()) return;
            // Starts from the touch in use, so settings that the new shape does not replace carry
            // over.
            touch::Touch curve = touch;
            curve.shape = row->shape;
            // Tells whether the shape in use is already Light or Heavy. Going from Light to Heavy
            // keeps the amount, say 0.8, while coming from another shape starts it at 0.5.
            const bool bent = [](touch::Shape s) { return s == touch::Shape::Light || s == touch::Shape::Heavy; }(touch.shape);
            if ((row->shape == touch::Shape::Light || row->shape == touch::Shape::Heavy) && !bent) curve.amount = 0.5;
            // as_drawn is given the old touch, since curve already carries the new shape.
            if (row->shape == touch::Shape::Custom) curve.as_drawn(touch);
            set_touch(curve);
            status = fmt::format("Velocity curve: {}.", row->label);
            return;
        }
        case ListKind::FileOptions:
            // One list holds two groups of rows. Levels are searched first, so an ending that
            // shared a level's label could not be reached.
            for (std::size_t i = 0; i < FILE_LEVELS.size(); ++i)
                if (FILE_LEVELS[i].label == key) {
                    file_level = FILE_LEVELS[i].value;
                    status = fmt::format("Files: {} ({}).", FILE_LEVELS[i].label, file_level_help(i));
                    return;
                }
            for (const auto& ending : FILE_ENDINGS)
                if (ending.label == key) {
                    file_ending = ending.value == korvane_core::loudness::FileEnding::RingOut;
                    status = fmt::format("Files: {} ({}).", ending.label, ending.help);
                    return;
                }
            return;
        case ListKind::Panel: {
            // An arg of 1 means the amplifier; any other value means the space.
            const auto& selector = list->arg == 1 ? korvane_core::selections::amplifier() : korvane_core::selections::space();
            const auto* choice = korvane_core::selections::Selector::find(selector.choices, key);
            if (!choice) return;
            push_undo();
            selector.apply(*choice, sound);
            rebuild_at = services_.now();
            std::string panels;
            for (const auto group : selector.groups) panels += (panels.empty() ? "" : ", ") + std::string(group);
            status = fmt::format("{}: {}. It set {}; Undo takes it back.", selector.name, choice->name, panels);
            return;
        }
        case ListKind::KeyHelp:
            return;
        case ListKind::CompareTo:
            start_compare(key);
            return;
        case ListKind::MidiOutPort:
            midi_out_name = key;
            keep("midi_out", midi_out_name);
            // There are three cases: output already on is reopened on the new port, output that is
            // off is turned on if a file or OSC input is there to feed it, and otherwise the name
            // is only remembered.
            if (midi_out_on) {
                if (auto opened = reopen_midi_out()) {
                    midi_out_lost = false;
                    status = fmt::format("MIDI out: sending to {}.", *opened);
                } else {
                    set_midi_out(false);
                    // Set after set_midi_out, so the reason for the failure is the message left
                    // standing.
                    status = cannot_send(midi_out_name, opened.error(), services_.err);
                }
            } else if (file_play || osc_in) {
                set_midi_out(true);
            } else {
                status = fmt::format("MIDI out will send to “{}”. Open a MIDI file, then MIDI out sends its notes there.",
                                     midi_out_name);
            }
            return;
    }
}

}  // namespace korvane::live
