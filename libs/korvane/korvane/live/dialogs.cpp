/*
 * Builds the list pop-ups and the save-name entry, and puts the result in `dialog`, where it
 * replaces whatever was open. `open_dialog` switches on an action's tag number; a list case
 * gathers its rows from presets, ports, tables or files, finds the row that matches the current
 * setting, and hands both to one local helper that fills in a `Dialog::List`. The row's key is
 * what later code acts on, so the current setting is mostly looked up by key, not by what is
 * shown. The small text helpers lay out the shown part, with a tab between name and description.
 */
#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/live/midi_choices.hpp"
#include "korvane/product/product.hpp"
#include "korvane_core/reverb/reverb_types.hpp"
#include "korvane_core/selections/selector.hpp"

// Opening the list dialogs that the actions name, and the save-name entry. Every list is built
// at the moment it opens and not refreshed while it is open.
namespace korvane::live {
namespace {

namespace fs = std::filesystem;
using korvane_core::loudness::FILE_ENDINGS;
using korvane_core::loudness::FILE_LEVELS;
using korvane_core::loudness::FileLevel;

// The name column of a row: its text up to the first tab.
std::string_view name_of(const ListRow& row) {
    // The result points into the row's own text, so it is good only while that row lives and stays
    // unchanged. Without a tab, find gives npos and the whole text is the name.
    const std::string_view text = row.text;
    return text.substr(0, text.find('\t'));
}

// Writes the tab that `name_of` splits on, so a name passed here must not hold a tab itself.
std::string tabbed(std::string_view name, std::string_view description) {
    return fmt::format("{}\t{}", name, description);
}

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx: "Café" is
// five bytes but counts as 4. A combining mark counts as a character of its own.
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// Left-aligned in `width` characters (a longer text stays whole).
std::string padded(std::string_view text, std::size_t width) {
    std::string out(text);
    // The comparison below also keeps the unsigned `width - have` from wrapping round when the
    // text is already longer than the column.
    const std::size_t have = characters(text);
    if (have < width) out.append(width - have, ' ');
    return out;
}

// The file-level row in force: the three loudness targets by value (another target counts as
// the first), then the peak and the engine level.
std::size_t level_row(FileLevel level) {
    // The kind is settled first because the target is compared only for a loudness level. The
    // numbers returned are row positions in the file options, so they must follow the order of
    // FILE_LEVELS.
    switch (level.kind()) {
        case FileLevel::Kind::Peak:
            return 3;
        case FileLevel::Kind::EngineLevel:
            return 4;
        case FileLevel::Kind::Lufs:
            break;
    }
    // Exact comparison is enough, as both numbers have an exact double form. A target of -17
    // matches neither and gives row 0.
    if (level.target() == -16.0) return 1;
    if (level.target() == -18.0) return 2;
    return 0;
}

}  // namespace

std::string_view file_level_help(std::size_t choice) {
    // The first two name no streaming company: the levels outlive any one of them.
    switch (choice) {
        case 0:
            return "the first choice: the loudness most streaming services play at; the limiter holds the peaks";
        case 1:
            return "a little under it: the limiter has less to do";
        default:
            // A choice past the end of the table gives an empty text instead of reading beyond it.
            return choice < FILE_LEVELS.size() ? FILE_LEVELS[choice].help : std::string_view();
    }
}

std::vector<ListRow> midi_file_rows(const std::optional<fs::path>& home) {
    std::vector<ListRow> rows;
    // Binding by non-const reference lets both strings be moved into the row instead of copied.
    for (auto& [value, label] : midi_choices::rows(home)) rows.push_back({std::move(value), std::move(label)});
    return rows;
}

// `kind` is the number of an `Action::Tag`. `arg` picks the table only for ChoosePanel, but it is
// stored in every list opened here, so the code that confirms a row can tell which table it came
// from.
void App::open_dialog(std::uint8_t kind, std::uint64_t arg) {
    using Tag = Action::Tag;
    const auto list = [&](std::string title, std::vector<ListRow> rows, ListKind list_kind, std::size_t selected) {
        dialog = Dialog{Dialog::List{.selected = selected,
                                     .title = std::move(title),
                                     .rows = std::move(rows),
                                     .kind = list_kind,
                                     .arg = arg}};
    };
    // Shared by the open and the compare lists, so both show the same presets, headings included.
    const auto preset_rows = [&] {
        std::vector<ListRow> rows;
        for (auto& [key, text] : preset_items(kept_home())) rows.push_back({std::move(key), std::move(text)});
        return rows;
    };
    switch (static_cast<Tag>(kind)) {
        case Tag::OpenPreset: {
            auto rows = preset_rows();
            // Headings are passed over, since one could carry the same name as the preset. The
            // search must run before the rows are moved into the dialog; the first match wins.
            std::optional<std::size_t> selected;
            for (std::size_t i = 0; i < rows.size() && !selected; ++i)
                if (!is_heading(rows[i]) && name_of(rows[i]) == preset_name) selected = i;
            list("Preset", std::move(rows), ListKind::Presets, 0);
            // `rows` has been moved from by now, so the fallback looks at the rows the dialog
            // holds. With no match the first row that is not a heading is selected, and 0 is left
            // for a list that has none.
            auto& shown = std::get<Dialog::List>(dialog->value);
            shown.selected = selected ? *selected : first_choosable(shown.rows).value_or(0);
            return;
        }
        case Tag::SavePreset:
            // The caret starts behind the last character of the current name, counted in
            // characters and not bytes. `pending` stays empty, so no overwrite question shows yet.
            dialog = Dialog{Dialog::SaveName{.cursor = characters(preset_name), .name = preset_name}};
            return;
        case Tag::ChooseMidiIn: {
            // The empty key stands for no input. This row must stay first, because index 0 is also
            // the fallback below.
            std::vector<ListRow> rows{{"", "(no MIDI input)"}};
            // The port service may be unset; the list then holds just the row for no input.
            for (const std::string& port : services_.midi_in_ports ? services_.midi_in_ports() : std::vector<std::string>{})
                rows.push_back({port, port});
            std::size_t selected = 0;
            if (midi_in) {
                // A port that is in use but no longer listed is not found, and the selection stays
                // on "(no MIDI input)".
                const auto found = std::find_if(rows.begin(), rows.end(), [&](const ListRow& r) { return r.key == midi_in->second; });
                if (found != rows.end()) selected = std::size_t(found - rows.begin());
            }
            list("MIDI input", std::move(rows), ListKind::MidiIn, selected);
            return;
        }
        case Tag::ChooseOutput:
            // The selected index relies on the order of these two rows: mode 1 is the second, and
            // any other mode shows as shared.
            list("Sound output",
                 {{"shared", tabbed("Shared", "through the shared output, with every other program's sound; the delay "
                                              "goes down to 20 ms")},
                  {"exclusive", tabbed("Exclusive", "the sound card for the player alone: heard sooner, the delay goes "
                                                    "down to 15 ms; other programs are silent on it meanwhile")}},
                 ListKind::Output, output_mode == 1 ? 1 : 0);
            return;
        case Tag::ChooseMidiFile: {
            auto rows = midi_file_rows(kept_home());
            // Row 0 is the browse entry, so with at least one file below it the selection starts
            // on the first file: two rows give 1, a lone browse row gives 0.
            const std::size_t selected = rows.size() > 1 ? 1 : 0;
            list("Open MIDI file", std::move(rows), ListKind::MidiFile, selected);
            return;
        }
        case Tag::Help: {
            std::vector<ListRow> rows;
            // These rows use padded columns instead of a tab, so `name_of` would return the whole
            // line. A text longer than its 15 or 46 characters is not cut and pushes the rest to
            // the right.
            for (const HelpRow& row : help_table())
                rows.push_back({std::string(row.keys),
                                fmt::format("{} {} {}", padded(row.keys, 15), padded(row.what, 46), row.when)});
            list("Help", std::move(rows), ListKind::KeyHelp, 0);
            return;
        }
        case Tag::ChooseRoom: {
            std::vector<ListRow> rows;
            for (const auto& type : korvane_core::dsp::reverb_types())
                rows.push_back({std::string(type.name), tabbed(type.name, type.description)});
            std::size_t selected = 0;
            // There may be no current type, or one that the table lacks; either way the first row
            // is selected.
            if (const auto current = reverb_type()) {
                const auto found = std::find_if(rows.begin(), rows.end(), [&](const ListRow& r) { return r.key == *current; });
                if (found != rows.end()) selected = std::size_t(found - rows.begin());
            }
            list("Reverb type", std::move(rows), ListKind::Room, selected);
            return;
        }
        case Tag::ChooseTouch: {
            // Matched to `touch::SHAPES` by position, and the loop below indexes both. A shape
            // added, removed or moved there needs the same change here, or the texts go wrong or
            // are read past the end.
            static constexpr std::string_view DESCRIPTIONS[] = {
                "what your keyboard sends goes on as it is",
                "loud sooner: for a stiff keyboard, or one that is hard to play loud",
                "needs harder playing: for a light keyboard, or one that is loud too soon",
                "every note at one velocity, the loudest set",
                "drawn by hand: drag the points on the curve",
            };
            std::vector<ListRow> rows;
            for (std::size_t i = 0; i < touch::SHAPES.size(); ++i)
                rows.push_back({std::string(touch::SHAPES[i].label), tabbed(touch::SHAPES[i].label, DESCRIPTIONS[i])});
            // The shape's enum number serves directly as the row index, so its values have to
            // follow the order of SHAPES.
            list("Velocity curve\nHow hard your MIDI keyboard must be played for each loudness.", std::move(rows),
                 ListKind::Velocity, static_cast<std::size_t>(touch.shape));
            return;
        }
        case Tag::ChoosePanel: {
            // 1 means the amplifier table; every other argument means the space table.
            const auto& selector = arg == 1 ? korvane_core::selections::amplifier() : korvane_core::selections::space();
            const std::string_view product = product::current().name;
            std::vector<ListRow> rows;
            // A choice tied to a product is listed only when that product is running; one without
            // a tie is listed for all. Row numbers can therefore differ from positions in
            // `selector.choices`.
            for (const auto& choice : selector.choices)
                if (!choice.product || *choice.product == product)
                    rows.push_back({std::string(choice.name), tabbed(choice.name, choice.description)});
            std::size_t selected = 0;
            if (!rows.empty())
                if (const auto* current = selector.current(sound.values)) {
                    // Searched by name because of that filtering. A current choice that was
                    // filtered out is not found and leaves row 0 selected.
                    const auto found = std::find_if(rows.begin(), rows.end(), [&](const ListRow& r) { return r.key == current->name; });
                    if (found != rows.end()) selected = std::size_t(found - rows.begin());
                }
            std::string panels;
            // Joins the group names with commas: two groups A and B become "A, B", and a single
            // one gets no comma.
            for (const auto group : selector.groups) panels += (panels.empty() ? "" : ", ") + std::string(group);
            list(fmt::format("{}\nSets the {} panel{}.", selector.name, panels, arg == 1 ? "s" : ""), std::move(rows),
                 ListKind::Panel, selected);
            return;
        }
        case Tag::Files: {
            // Usable as a row index only because the level rows are added before the ending rows.
            const std::size_t in_force = level_row(file_level);
            std::vector<ListRow> rows;
            for (std::size_t i = 0; i < FILE_LEVELS.size(); ++i) {
                // The mark needs an exact match, while the selection does not: a loudness target
                // outside the table marks no level, yet row 0 is still selected.
                const bool on = FILE_LEVELS[i].value == file_level;
                rows.push_back({std::string(FILE_LEVELS[i].label),
                                fmt::format("{} Level: {}\t{}", on ? "(•)" : "( )", FILE_LEVELS[i].label, file_level_help(i))});
            }
            for (const auto& ending : FILE_ENDINGS) {
                // `file_ending` is true for RingOut and false otherwise, so comparing the two
                // truths marks RingOut when it is set and the other endings when it is not.
                const bool on = (ending.value == korvane_core::loudness::FileEnding::RingOut) == file_ending;
                rows.push_back({std::string(ending.label),
                                fmt::format("{} Ending: {}\t{}", on ? "(•)" : "( )", ending.label, ending.help)});
            }
            list("Files\nThe files Render and Record write: their level, and how they end.", std::move(rows),
                 ListKind::FileOptions, in_force);
            return;
        }
        case Tag::CompareWith:
            list("Compare with\nChoose the preset to compare yours with.", preset_rows(), ListKind::CompareTo, 0);
            return;
        default:
            // An action that opens no list or entry here closes the dialog that is open.
            dialog.reset();
            return;
    }
}

}  // namespace korvane::live
