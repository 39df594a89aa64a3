/*
 * Holds the help table and handles the keys pressed while a list or a save-name box is open.
 * App::key looks at the open dialog's type: in a list, keys move the selection past headings,
 * search by first letter or confirm; in a save box they edit a UTF-8 name. The name's cursor
 * counts characters, and byte_at turns such a count into a byte offset for each edit. The help
 * rows come from one fixed table, shortened when the output mode is the host's.
 */
#include "korvane/live/key_help.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "korvane/live/app.hpp"
#include "korvane/live/label.hpp"

namespace korvane::live {
namespace {

// The text in `keys` is also the row's identity: help_table finds the curve row by "~", and
// NOT_IN_HOST lists rows by their exact `keys` text. A reworded key needs the same change there,
// or its row stays visible in the host. Rows with empty `keys` have no key and cannot be told
// apart this way.
struct Row {
    std::string_view keys, what, when;
};

constexpr Row HELP[] = {
    {"P or S", "Load a preset, or save the sound as a preset.", "Preset at the top, or Save preset…"},
    {"Shift+P", "Delete the preset loaded, if it is one of your own.", "Delete preset"},
    {"F2", "Step through the settings shown: Hidden, Mix & touch and All.", "Settings at the right of Make video"},
    {"Alt+Page Up, Alt+Page Down", "Load the previous or the next preset in the Preset list.", "‹ and › beside Preset"},
    {"Tab (in Compare)",
     "Compare with another preset: the sliders that differ, each set from yours to its value. Tab switches between "
     "hearing one and the other.",
     "Compare…"},
    {"M", "Choose the MIDI input.", "MIDI in at the top"},
    {"Shift+O", "Choose the sound output: shared, or the sound card for this program alone.", "Output at the top"},
    {"G",
     "Open the Amplifier list: the amp and cabinet the instrument plays through, or Off for an amp of your own. It "
     "sets the Amp and Cabinet panels.",
     "Click the band's heading"},
    {"A", "Open the Space list: where the instrument is heard. It sets its panels.", "Click the band's heading"},
    {"V, D or U", "Vary, randomize, or undo the last change.", "Vary, Randomize, Undo"},
    {"B", "Mute or unmute. The instrument keeps playing.", "Mute (red, MUTED, while muted)"},
    {"1 to 4, Shift",
     "Edit slot A to D. With one slot sounding, the sound goes with it. With Shift, copy this slot there.",
     "A slot's box"},
    {"L", "Turn this slot on or off. What is on is what you hear; two or more on are layers.", "On or Off in its box"},
    {"K", "Set this slot as a layer: its level, octave, delay and MIDI channels.", "Settings… on its box"},
    {"",
     "Play a slot alone (solo), or not at all for now (mute), on any slot at any time. The files written follow.",
     "S and M on its box"},
    {"O, Space, F5, F6", "Open a MIDI file, play it, and stop it.", "Open MIDI… and Play"},
    {"W",
     "Render the file to audio with the sound as it is now, into the recordings folder. Press it again to cancel.",
     "Render to audio"},
    {"Shift+W",
     "Make a video of the file: its notes falling onto a keyboard, with the sound as it is now, into the videos "
     "folder. While it is made, it opens its box again.",
     "Make video…"},
    {"Z",
     "Record what is played. It starts with the first note and ends when the sound has died, as audio and as a MIDI "
     "file.",
     "Record"},
    {"N",
     "Set the files Render and Record write: their level (-14 LUFS at first) and how they end (faded out, or ringing "
     "out).",
     "Files: …"},
    {"C, Enter", "Clear the file's start point, or play from it.", "Click the timeline to set it"},
    {", and .", "Go back or forward 5 seconds in the file.", ""},
    {"5",
     "MIDI out on or off: the open file's notes, Tessaly's playing and your keyboard go to the chosen port, for "
     "another instrument to play. This program is silent meanwhile.",
     "The MIDI out box"},
    {"Shift+5", "Choose the MIDI out port.", "The port in the MIDI out box"},
    {"↑ ↓", "Choose a slider.", "Click its name"},
    {"← →", "Move the slider. With Shift, one fine step.", "Drag the bar, or turn the wheel (with Shift or Alt: fine)"},
    {"F", "Turn fine mode on or off.", "Fine at the top"},
    {"R, Shift+R, Ctrl+R", "Reset the slider, the sound, or everything.", "Reset slider, Reset sound, Reset all"},
    {"[ and ]", "Shorten or lengthen the delay by 5 ms.", "The Delay buttons"},
    {"- and =", "Turn the volume down or up. The limiter keeps the peaks from clipping.", "− and + beside the volume"},
    {"",
     "Shape the sound with the equalizer: eight bands, each up or down by up to 12 dB, after the microphones and "
     "before the room.",
     "Click or drag in the EQ panel; the wheel moves half a dB; Flat"},
    {"",
     "Set your MIDI keyboard's velocity curve: how hard it must be played for each loudness. Each keyboard keeps its "
     "own; the screen's keys and files are not changed by it.",
     "The Velocity Curve panel: Shape, Amount, Softest, Loudest; drag the curve's points"},
    {"~", "Draw a slider's curve along the keyboard: eight bars, from the lowest keys to the highest.",
     "Click the mark at the end of its row"},
    {"X", "Let every note go.", "All notes off"},
    {"", "Play a note.", "Click or slide on the keyboard"},
    {"?, H or F1", "Open this help.", "Help"},
    {"Enter, Esc", "OK or cancel in a box.", "OK, Cancel"},
    {"A (in Help)", "Open About: the version, the maker, details for a fault report, and the credits.", "About in Help"},
    {"Ctrl+Q", "Quit. Changes that aren't saved are asked about first.", "Quit, or the window's close button"},
};
// Adding or removing a row must change this count too, or the build stops. With the 13 entries of
// NOT_IN_HOST taken out, 26 rows are left for the host.
static_assert(std::size(HELP) == 39);

// Keys of what the host's mode has no use for: the program's own output, inputs and files.
constexpr std::string_view NOT_IN_HOST[] = {"M",       "5",      "N",        "W",        "Z",
                                            "Ctrl+Q",  "Shift+O", "Shift+W",  ", and .",  "Shift+5",
                                            "[ and ]", "C, Enter", "O, Space, F5, F6"};

constexpr std::uint32_t HOST_MODE = 3;

// The marks some lists put before their entries.
std::string_view without_marks(std::string_view text) {
    while (text.starts_with("(•) ")) text.remove_prefix(std::string_view("(•) ").size());
    while (text.starts_with("( ) ")) text.remove_prefix(std::string_view("( ) ").size());
    return text;
}

// The first character of a UTF-8 text; nothing when it is empty.
std::optional<char32_t> first_character(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    // The width is cut at the end of the text, so a sequence missing its last bytes is not read
    // past the end.
    const std::size_t width = byte_at(text, 1);
    if (width == 1) return char32_t(b[0]);
    // The lead byte gives its low bits and each following byte adds six. For "é", bytes C3 A9,
    // 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 is 0xE9.
    char32_t c = b[0] & (width == 2 ? 0x1F : width == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < width; ++i) c = (c << 6) | (b[i] & 0x3F);
    return c;
}

// Appends one character as one to four bytes; U+20AC becomes E2 82 AC. It checks nothing itself,
// so the caller must keep out surrogates and values above 0x10FFFF, which have no valid UTF-8
// form.
void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Steps with byte_at, so the count always agrees with the offsets used for editing. Each step
// moves at least one byte on, so the loop ends even on malformed text.
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) at += byte_at(text.substr(at), 1);
    return count;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The list's selection moved by `step` rows, held within the list, going on past headings in
// the direction of the move; a heading at either end sends it to the nearest choosable row.
std::size_t moved(const std::vector<ListRow>& rows, std::size_t from, long step) {
    if (rows.empty()) return 0;
    const long last = long(rows.size()) - 1;
    // Signed arithmetic lets the position run to -1 when headings fill the way to the top. With a
    // heading at row 0 and an entry at row 1, Up from row 1 lands on 0, passes to -1 and comes
    // back to row 1.
    long at = std::clamp(long(from) + step, 0L, last);
    const long direction = step < 0 ? -1 : 1;
    while (at >= 0 && at <= last && is_heading(rows[std::size_t(at)])) at += direction;
    if (at < 0) return first_choosable(rows).value_or(0);
    // When every row is a heading, the selection still gets an index inside the list: the last row
    // going down, row 0 going up.
    if (at > last) return last_choosable(rows).value_or(std::size_t(last));
    return std::size_t(at);
}

}  // namespace

// The byte offset of character `n`, found by walking from the start and reading each lead byte's
// length. In "aé", character 1 starts at byte 1 and `n` = 2 gives 3, the text's size. A larger `n`
// also gives the size, so the result can be passed to erase and insert as it is.
std::size_t byte_at(std::string_view text, std::size_t n) noexcept {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (at >= text.size()) return text.size();
        const auto lead = static_cast<unsigned char>(text[at]);
        at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    // A cut-off last sequence would carry the offset past the end, so it is held at the size.
    return std::min(at, text.size());
}

std::optional<std::string_view> curve_knob(std::string_view knob) noexcept {
    // Gives back the table's own entry rather than the argument, so the result does not hang on
    // the caller's buffer.
    for (auto name : CURVE_KNOBS)
        if (name == knob) return name;
    return std::nullopt;
}

std::string curve_knob_labels() {
    std::string out;
    for (auto name : CURVE_KNOBS) {
        if (!out.empty()) out += ", ";
        out += label(name);
    }
    return out;
}

char32_t fold_letter(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
    // Below U+00C0 only A to Z have a lower case, so the rest skips the ICU call.
    if (c < 0xC0) return c;
    // The full lower case, so that a character whose lower case takes two (U+0130) stays.
    UChar in[2];
    int32_t in_length = 0;
    UBool error = false;
    U16_APPEND(in, in_length, 2, UChar32(c), error);
    if (error) return c;
    UChar out[8];
    // ICU functions do nothing when the status they are given already holds a failure, so it must
    // start as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(out, 8, in, in_length, "", &status);
    if (U_FAILURE(status)) return c;
    UChar32 lower = 0;
    int32_t at = 0;
    U16_NEXT(out, at, length, lower);
    // The mapping is taken only if one character used up the whole output: É becomes é, while
    // U+0130 yields two characters and is returned unchanged.
    return at == length ? char32_t(lower) : c;
}

std::optional<std::size_t> first_choosable(const std::vector<ListRow>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!is_heading(rows[i])) return i;
    return std::nullopt;
}

std::optional<std::size_t> last_choosable(const std::vector<ListRow>& rows) {
    // The index is tested before it is lowered, so the unsigned counter reaches row 0 and stops
    // without wrapping.
    for (std::size_t i = rows.size(); i-- > 0;)
        if (!is_heading(rows[i])) return i;
    return std::nullopt;
}

std::vector<HelpRow> help_table() {
    std::vector<HelpRow> out;
    for (const Row& row : HELP) {
        // The curve row's text is completed here from the knob table, so the help names the
        // current curve knobs without being edited.
        std::string what = row.keys == "~" ? fmt::format("{} The sliders that take one: {}.", row.what, curve_knob_labels())
                                           : std::string(row.what);
        out.push_back(HelpRow{row.keys, std::move(what), row.when});
    }
    return out;
}

std::vector<HelpRow> App::help_rows() const {
    std::vector<HelpRow> out = help_table();
    if (output_mode != HOST_MODE) return out;
    std::erase_if(out, [](const HelpRow& row) {
        return std::find(std::begin(NOT_IN_HOST), std::end(NOT_IN_HOST), row.keys) != std::end(NOT_IN_HOST);
    });
    return out;
}

void App::ask_quit() {
    // Takes the place of any dialog already open. Nothing exits here; the exit is only stored in
    // `then` as what the question leads to.
    dialog = Dialog{Dialog::Question{.button = "Discard and exit",
                                     .then = Then{Then::Exit{}},
                                     .text = "There are unsaved changes. Exit without saving?"}};
}

void App::preset_by_letter(char32_t letter) {
    if (!dialog) return;
    auto* list = dialog->as<Dialog::List>();
    if (!list || list->rows.empty()) return;
    const char32_t wanted = fold_letter(letter);
    const std::size_t n = list->rows.size();
    // The search starts below the selected row, wraps round and ends on that row itself, so
    // pressing a letter again steps through its matches. With five rows and row 3 selected the
    // order is 4, 0, 1, 2, 3. The empty list was turned away above, which keeps the modulo from
    // dividing by zero.
    for (std::size_t i = 1; i <= n; ++i) {
        const std::size_t row = (list->selected + i) % n;
        if (is_heading(list->rows[row])) continue;
        // The marks are skipped so that the letter is compared with the entry's name and not with
        // a bracket.
        const auto first = first_character(without_marks(list->rows[row].text));
        if (first && fold_letter(*first) == wanted) {
            list->selected = row;
            return;
        }
    }
}

// Acts only on a list or a save-name box; with another dialog or none the key has no effect here.
// The modifiers are not looked at.
void App::key(KeyCode code, Modifiers) {
    if (!dialog) return;
    using Kind = KeyCode::Kind;
    // `list` points into `dialog`, so each case returns right after a call that may replace the
    // dialog, and the pointer is not used again.
    if (auto* list = dialog->as<Dialog::List>()) {
        switch (code.kind) {
            case Kind::Enter:
                confirm_dialog();
                return;
            case Kind::Esc:
                run_action(Action::of(Action::Tag::Escape));
                return;
            case Kind::Up:
            case Kind::Down:
            case Kind::PageUp:
            case Kind::PageDown: {
                // A page is ten rows, held within the list by `moved`: Page Down from row 4 of 30
                // goes to row 14, from row 25 to row 29, if those are not headings.
                const long step = code.kind == Kind::Up ? -1 : code.kind == Kind::Down ? 1 : code.kind == Kind::PageUp ? -10 : 10;
                list->selected = moved(list->rows, list->selected, step);
                return;
            }
            case Kind::Home:
                list->selected = first_choosable(list->rows).value_or(0);
                return;
            case Kind::End:
                list->selected = last_choosable(list->rows).value_or(0);
                return;
            case Kind::Character:
                // Space confirms as Enter does and is tested first, so it never reaches the letter
                // search. In the help list letters do not search.
                if (code.value == U' ') {
                    confirm_dialog();
                } else if (list->kind == ListKind::KeyHelp) {
                    if (code.value == U'a') run_action(Action::of(Action::Tag::Details));
                } else if (u_isalnum(UChar32(code.value))) {
                    preset_by_letter(code.value);
                }
                return;
            default:
                return;
        }
    }
    if (auto* save = dialog->as<Dialog::SaveName>()) {
        // While the save is pending the name is locked: only Enter and Esc act, and all other keys
        // are dropped.
        if (save->pending) {
            if (code.kind == Kind::Enter) confirm_dialog();
            if (code.kind == Kind::Esc) run_action(Action::of(Action::Tag::Escape));
            return;
        }
        const std::size_t length = characters(save->name);
        // The cursor is brought back within the name first, since the cases below compare it with
        // `length` and step from it.
        save->cursor = std::min(save->cursor, length);
        switch (code.kind) {
            case Kind::Enter:
                confirm_dialog();
                return;
            case Kind::Esc:
                dialog.reset();
                return;
            case Kind::Backspace:
                if (save->cursor > 0) {
                    // Removes the whole character before the cursor, however many bytes it has.
                    // With "aé" and the cursor at 2, bytes 1 to 3 go and the cursor becomes 1.
                    const std::size_t from = byte_at(save->name, save->cursor - 1);
                    save->name.erase(from, byte_at(save->name, save->cursor) - from);
                    --save->cursor;
                }
                return;
            case Kind::Delete:
                if (save->cursor < length) {
                    // Removes the character after the cursor, which itself stays where it is.
                    const std::size_t from = byte_at(save->name, save->cursor);
                    save->name.erase(from, byte_at(save->name, save->cursor + 1) - from);
                }
                return;
            case Kind::Left:
                if (save->cursor > 0) --save->cursor;
                return;
            case Kind::Right:
                if (save->cursor < length) ++save->cursor;
                return;
            case Kind::Home:
                save->cursor = 0;
                return;
            case Kind::End:
                save->cursor = length;
                return;
            case Kind::Character: {
                // Control characters do not belong in a name, and surrogates or values beyond
                // Unicode's range would make put_utf8 write invalid UTF-8.
                if (is_control(code.value) || code.value > 0x10FFFF || (code.value >= 0xD800 && code.value <= 0xDFFF)) return;
                std::string bytes;
                put_utf8(bytes, code.value);
                save->name.insert(byte_at(save->name, save->cursor), bytes);
                // The cursor moves by one character, even when the insert added up to four bytes.
                ++save->cursor;
                return;
            }
            default:
                return;
        }
    }
}

}  // namespace korvane::live
