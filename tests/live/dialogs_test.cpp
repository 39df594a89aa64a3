/*
 * Drives the App's dialogs the way a user would and checks what each one shows, highlights and
 * does when confirmed. A dialog is opened through an action tag or put straight into app->dialog,
 * then worked with key presses or confirm_dialog(). The outcome is read from app->dialog,
 * app->status, the App's settings and the files under its home folder. The App holds one dialog at
 * a time, and opening another replaces it. Since each test gets its own App and temporary home,
 * files saved by one are not seen by the next.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "desk_fixture.hpp"
#include "korvane/live/key_help.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::live::Action;
using korvane::live::Dialog;
using korvane::live::KeyCode;
using korvane::live::ListKind;
using korvane::live::ListRow;
using Tag = korvane::live::Action::Tag;
using korvane_live_test::Desk;

class Dialogs : public Desk {
protected:
    // The reference points into app->dialog and ends with that dialog, so the tests call this
    // again after each open() instead of keeping the result.
    Dialog::List& list() {
        EXPECT_TRUE(app->dialog && app->dialog->as<Dialog::List>());
        return *app->dialog->as<Dialog::List>();
    }
    // The tag travels as a plain byte, which lets a test also pass a number that belongs to no
    // dialog.
    void open(Tag tag, std::uint64_t arg = 0) { app->open_dialog(static_cast<std::uint8_t>(tag), arg); }
    void type(std::u32string_view text) {
        for (char32_t c : text) app->key(KeyCode::character(c), {});
    }
    void press(KeyCode::Kind kind) { app->key(KeyCode{kind}, {}); }
    // Sorted because a directory is listed in no fixed order. The presets folder has to exist, or
    // the iterator throws.
    std::vector<std::string> preset_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(app->home / "presets")) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Dialogs, ThePresetListHighlightsThePresetInUseOrTheFirstChoosableRow) {
    open(Tag::OpenPreset);
    ASSERT_GT(list().rows.size(), 2u);
    EXPECT_EQ(list().title, "Preset");
    EXPECT_EQ(list().rows[0].key, "heading:Session");
    EXPECT_EQ(list().selected, 1u);  // the default sound, right under the first heading
    // A name that matches no row falls back to the first row that is not a heading.
    app->preset_name = "no such preset";
    open(Tag::OpenPreset);
    EXPECT_EQ(list().selected, 1u);
    // The compare list highlights its first row, a heading; confirming it does nothing.
    open(Tag::CompareWith);
    EXPECT_EQ(list().selected, 0u);
    EXPECT_EQ(list().kind, ListKind::CompareTo);
    app->confirm_dialog();
    EXPECT_TRUE(app->dialog);
}

TEST_F(Dialogs, SmallListsAndTheirPreselection) {
    open(Tag::ChooseMidiIn);
    EXPECT_EQ(list().rows, (std::vector<ListRow>{{"", "(no MIDI input)"}}));
    EXPECT_EQ(list().selected, 0u);
    // The ports are changed after the App was created, so the list has to ask for them each time
    // it opens. The row for no input stays first, which puts "Keys B" at index 2.
    world.in_ports = {"Keys A", "Keys B"};
    open(Tag::ChooseMidiIn);
    EXPECT_EQ(list().rows.size(), 3u);
    EXPECT_EQ(list().rows[2], (ListRow{"Keys B", "Keys B"}));

    // Mode 1 alone highlights the second row; modes 2 and 3 fall back to the first.
    for (const auto& [mode, selected] : std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 0}, {1, 1}, {2, 0}, {3, 0}}) {
        app->output_mode = mode;
        open(Tag::ChooseOutput);
        EXPECT_EQ(list().selected, selected) << mode;
    }
    EXPECT_EQ(list().rows[0].text.substr(0, list().rows[0].text.find(',')), "Shared\tthrough the shared output");

    // No MIDI folder at all: only the browse row, highlighted.
    open(Tag::ChooseMidiFile);
    EXPECT_EQ(list().rows, (std::vector<ListRow>{{"browse", "Browse for MIDI…"}}));
    EXPECT_EQ(list().selected, 0u);
    fs::create_directories(app->home / "tests" / "listen");
    // Four files, but the count below allows rows for just two of them beside the browse row. To
    // std::filesystem, ".mid" is a name without an extension, and "song.MID" differs in case.
    // "a.mid" is expected first although it is created after "b.mid".
    for (const char* name : {"b.mid", "a.mid", "song.MID", ".mid"}) std::ofstream(app->home / "tests" / "listen" / name);
    open(Tag::ChooseMidiFile);
    ASSERT_EQ(list().rows.size(), 3u);
    EXPECT_EQ(list().rows[1], (ListRow{(app->home / "tests" / "listen" / "a.mid").string(), "test   a"}));
    // Once there is a file to choose, the highlight moves from the browse row to the first file.
    EXPECT_EQ(list().selected, 1u);

    // A level of -15 is not among the five offered, so no level row carries the mark and the
    // highlight falls back to row 0. The ending has its own mark, from row 5 on.
    app->file_level = korvane_core::loudness::FileLevel::Lufs(-15);
    open(Tag::Files);
    EXPECT_EQ(list().selected, 0u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(list().rows[i].text.starts_with("( ) Level: ")) << i;
    EXPECT_TRUE(list().rows[5].text.starts_with("(•) Ending: fade out\t"));
    app->file_level = korvane_core::loudness::FileLevel::Lufs(-18);
    open(Tag::Files);
    EXPECT_EQ(list().selected, 2u);
    EXPECT_EQ(list().rows[2].text, "(•) Level: -18 LUFS\tquieter still, with room for the loud passages, so the limiter "
                                   "seldom has anything to do");

    // The argument picks the group of panels. The title's second line says "panels" for two and
    // "panel" for one.
    open(Tag::ChoosePanel, 1);
    EXPECT_EQ(list().title, "Amplifier\nSets the Amp, Cabinet panels.");
    open(Tag::ChoosePanel, 0);
    EXPECT_EQ(list().title, "Space\nSets the Reverb & output panel.");
    // An unknown tag does not leave the former list standing: the dialog is closed.
    open(Tag(99));
    EXPECT_FALSE(app->dialog);
}

TEST_F(Dialogs, TheHelpListAndTheKeyHelp) {
    app->dialog = Dialog{Dialog::About{}};
    open(Tag::Help);  // replaces the open dialog
    ASSERT_EQ(list().rows.size(), 39u);
    EXPECT_EQ(list().rows[0].key, "P or S");
    // Keys padded to 15 characters, what they do to 46 (this one has 45), each then one blank.
    EXPECT_EQ(list().rows[0].text, "P or S          Load a preset, or save the sound as a preset.  Preset at the top, or Save preset…");
    EXPECT_EQ(list().rows[14].key, "");
    // Letter keys still act as commands while the help list is open.
    type(U"a");  // About from the help
    ASSERT_TRUE(app->dialog && app->dialog->as<Dialog::About>());

    EXPECT_EQ(app->help_rows().size(), 39u);
    // Mode 3 is the plugin, where the host takes over part of the work, so the help shrinks from
    // 39 rows to 26.
    app->output_mode = 3;
    const auto host = app->help_rows();
    ASSERT_EQ(host.size(), 26u);
    EXPECT_EQ(host.front().keys, "P or S");
    EXPECT_TRUE(std::any_of(host.begin(), host.end(), [](const auto& r) { return r.keys == "Enter, Esc"; }));
    const auto curve = std::find_if(host.begin(), host.end(), [](const auto& r) { return r.keys == "~"; });
    ASSERT_NE(curve, host.end());
    // The slider names come from curve_knob_labels(), so the help text has to follow that list
    // when it changes.
    EXPECT_TRUE(curve->what.ends_with(" The sliders that take one: " + korvane::live::curve_knob_labels() + "."));
}

TEST_F(Dialogs, TypingALetterStepsThroughTheRowsBeginningWithIt) {
    // From row 0, "B" goes to row 3: the heading in row 1 is passed over, and the "(•) " mark in
    // front of "Bass" is ignored. A second "b" wraps round to row 0. Case makes no difference, and
    // a letter without a match leaves the highlight where it is.
    app->dialog = Dialog{Dialog::List{.selected = 0,
                                      .rows = {{"1", "bright"}, {"heading:x", "b heading"}, {"2", "dark"}, {"3", "(•) Bass"}},
                                      .kind = ListKind::Room}};
    app->preset_by_letter(U'B');
    EXPECT_EQ(list().selected, 3u);  // past the mark; the heading is never chosen
    app->preset_by_letter(U'b');
    EXPECT_EQ(list().selected, 0u);
    app->preset_by_letter(U'z');
    EXPECT_EQ(list().selected, 0u);
    EXPECT_EQ(korvane::live::fold_letter(U'É'), U'é');
    EXPECT_EQ(korvane::live::fold_letter(U'\u0130'), U'\u0130');  // its lower case is two characters

    // Moves go past headings; Home and End to the choosable ends.
    app->dialog = Dialog{Dialog::List{.selected = 1, .rows = {{"heading:a", "A"}, {"1", "one"}, {"heading:b", "B"}, {"2", "two"}, {"heading:c", "C"}}}};
    // Down from row 1 skips the heading in row 2. The page keys would run onto the headings at
    // either end, so they stop at rows 3 and 1, the outermost rows that can be chosen.
    press(KeyCode::Kind::Down);
    EXPECT_EQ(list().selected, 3u);
    press(KeyCode::Kind::PageDown);
    EXPECT_EQ(list().selected, 3u);
    press(KeyCode::Kind::PageUp);
    EXPECT_EQ(list().selected, 1u);
    press(KeyCode::Kind::End);
    EXPECT_EQ(list().selected, 3u);
    press(KeyCode::Kind::Home);
    EXPECT_EQ(list().selected, 1u);
}

// Turns a count of characters into a byte offset in UTF-8 text. In "aé" the letters take one and
// two bytes, so character 2 starts at byte 3, and a count past the end gives the text's length.
TEST(ByteAt, CountsCharactersByTheirLeadBytes) {
    EXPECT_EQ(korvane::live::byte_at("aé", 1), 1u);
    EXPECT_EQ(korvane::live::byte_at("aé", 2), 3u);
    EXPECT_EQ(korvane::live::byte_at("aé", 5), 3u);
    EXPECT_EQ(korvane::live::byte_at("", 0), 0u);
    EXPECT_EQ(korvane::live::byte_at("\xF0\x9F\x8E\xB8x", 1), 4u);
    EXPECT_EQ(korvane::live::byte_at("\xF0", 1), 1u);  // a cut-off character ends at the text's end
}

// Confirms in three ways in turn: by the Confirm action, by Enter and by calling confirm_dialog().
TEST_F(Dialogs, SavingANameTrimsChecksAndAsksBeforeReplacing) {
    open(Tag::SavePreset);
    ASSERT_TRUE(app->dialog->as<Dialog::SaveName>());
    // Empties whatever name the dialog offers at first. Backspace on an empty name does nothing,
    // so pressing it too often does no harm.
    press(KeyCode::Kind::End);
    for (std::size_t i = 0; i < 40; ++i) press(KeyCode::Kind::Backspace);
    type(U"  Warm  ");
    app->run_action(Action::of(Tag::Confirm));
    EXPECT_EQ(app->status, "Preset saved: Warm.");
    EXPECT_EQ(preset_files(), (std::vector<std::string>{"Warm.json"}));
    EXPECT_EQ(app->preset_name, "Warm");
    EXPECT_FALSE(app->unsaved());
    // The opened preset is remembered by its key, "file:" and the full path, in the same form as
    // the keys of file rows in the preset list.
    EXPECT_EQ(app->opened_preset->first, "file:" + (app->home / "presets" / "Warm.json").string());

    // An older spelling of the name: asked first, then only the new spelling is left.
    fs::rename(app->home / "presets" / "Warm.json", app->home / "presets" / "warm.json");
    app->dialog = Dialog{Dialog::SaveName{.cursor = 4, .name = "Warm"}};
    press(KeyCode::Kind::Enter);
    ASSERT_TRUE(app->dialog && app->dialog->as<Dialog::SaveName>());
    // The first Enter replaces nothing; it stores the name in pending and keeps the dialog open.
    // The second finds pending equal to the name and saves, and the file with the older spelling
    // has to go as well.
    EXPECT_EQ(app->dialog->as<Dialog::SaveName>()->pending, "Warm");
    press(KeyCode::Kind::Enter);
    EXPECT_FALSE(app->dialog);
    EXPECT_EQ(preset_files(), (std::vector<std::string>{"Warm.json"}));

    // Overwriting the same name is the replace alone.
    app->dialog = Dialog{Dialog::SaveName{.pending = "Warm", .name = "Warm"}};
    app->confirm_dialog();
    EXPECT_EQ(preset_files(), (std::vector<std::string>{"Warm.json"}));

    // One name is a character too long, one has neither letter nor digit, and one is nothing but
    // blanks. Just the last is told to type a name first.
    for (const std::string& bad : {std::string(101, 'x'), std::string(" -- !? "), std::string("   ")}) {
        app->dialog = Dialog{Dialog::SaveName{.cursor = 2, .name = bad}};
        app->confirm_dialog();
        EXPECT_EQ(app->status, bad.find_first_not_of(' ') == std::string::npos
                                   ? "Type a name for the preset first."
                                   : "Give the preset a name of 1–100 characters with a letter or a number in it.");
        ASSERT_TRUE(app->dialog && app->dialog->as<Dialog::SaveName>());
        // A refused name stays as typed, blanks included, with the caret in place, so that it can
        // be corrected.
        EXPECT_EQ(app->dialog->as<Dialog::SaveName>()->name, bad);
        EXPECT_EQ(app->dialog->as<Dialog::SaveName>()->cursor, 2u);
    }
    // Exactly 100 characters is still accepted, where 101 was refused above.
    app->dialog = Dialog{Dialog::SaveName{.name = std::string(100, 'x')}};
    app->confirm_dialog();
    EXPECT_EQ(app->status, "Preset saved: " + std::string(100, 'x') + ".");
}

// With no home found, the start-up's words are shown, and nothing is read from or written to the
// folder the App would otherwise use: its presets and test files could be another user's.
TEST_F(Dialogs, WithoutAHomeNothingIsKeptOrRead) {
    // A second App is needed because the one from SetUp() was created with files allowed. The
    // notes in home_notes become its first status.
    auto args = korvane_live_test::silent_args(dir.path() / "settings.json");
    args.keeps_files = false;
    args.home_notes = {"No home folder is known for you."};
    auto made = korvane::live::App::create(std::move(args), world.services());
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ((*made)->status, "No home folder is known for you.");
    app = std::move(*made);
    // The folder is there and filled, so what holds the App back has to be keeps_files, not a
    // missing path.
    app->home = dir.path() / "home";  // as if the working folder held theirs
    fs::create_directories(app->home / "presets");
    std::ofstream(app->home / "presets" / "Theirs.json") << R"({"layers":[{}]})";
    fs::create_directories(app->home / "tests" / "listen");
    std::ofstream(app->home / "tests" / "listen" / "a.mid");

    open(Tag::OpenPreset);
    // Rows from other sources may remain; just those with a "file:" key would have come from the
    // folder.
    for (const auto& row : list().rows) EXPECT_FALSE(row.key.starts_with("file:")) << row.key;
    open(Tag::ChooseMidiFile);
    EXPECT_EQ(list().rows, (std::vector<ListRow>{{"browse", "Browse for MIDI…"}}));

    app->dialog = Dialog{Dialog::SaveName{.name = "Warm"}};
    app->confirm_dialog();
    EXPECT_EQ(app->status, "The preset could not be saved: no home folder was found to keep it in.");
    EXPECT_EQ(preset_files(), (std::vector<std::string>{"Theirs.json"}));
    app->record();
    EXPECT_EQ(app->status, "Nothing can be recorded: no home folder was found to keep the takes in.");
    // Recording has to be refused before its folder is created, not merely before a take is
    // written.
    EXPECT_FALSE(fs::exists(app->home / "recordings"));
}

TEST_F(Dialogs, SavingALayeredSoundNamesItsSlots) {
    // Slot A is on from the start. Indexes 1 and 3 add B and D, which gives the "A, B and D" in
    // the status.
    for (std::size_t slot : {1u, 3u}) app->toggle_layer(slot);
    app->dialog = Dialog{Dialog::SaveName{.name = "Stack"}};
    app->confirm_dialog();
    EXPECT_EQ(app->status, "Preset saved: Stack (layers A, B and D).");
    EXPECT_EQ(app->slots[3].name, "Stack");
}

TEST_F(Dialogs, TheSaveEntryEditsByCharacters) {
    // The caret counts characters, so 99 is brought down to 2, and Backspace takes away both bytes
    // of "é" at once.
    app->dialog = Dialog{Dialog::SaveName{.cursor = 99, .name = "aé"}};
    press(KeyCode::Kind::Backspace);  // the caret is first brought within the name
    EXPECT_EQ(app->dialog->as<Dialog::SaveName>()->name, "a");
    // The control character at the end is not entered.
    type(U"ü ß\x07");
    EXPECT_EQ(app->dialog->as<Dialog::SaveName>()->name, "aü ß");
    // Home and Delete turn "aü ß" into "ü ß". Right then steps over the two-byte "ü" as one
    // character, so the x lands behind it.
    press(KeyCode::Kind::Home);
    press(KeyCode::Kind::Delete);
    press(KeyCode::Kind::Right);
    type(U"x");
    EXPECT_EQ(app->dialog->as<Dialog::SaveName>()->name, "üx ß");
    press(KeyCode::Kind::Esc);
    EXPECT_FALSE(app->dialog);
}

TEST_F(Dialogs, ConfirmingListRows) {
    // Velocity: Light from Heavy keeps the amount; Light from Linear takes 0.5.
    app->touch.shape = korvane::touch::Shape::Heavy;
    // Differs from the 0.5 expected further down, so a wrong reset or a missing one would show.
    app->touch.amount = 0.8;
    open(Tag::ChooseTouch);
    EXPECT_EQ(list().selected, 2u);
    list().selected = 1;
    app->confirm_dialog();
    EXPECT_EQ(app->touch.shape, korvane::touch::Shape::Light);
    EXPECT_EQ(app->touch.amount, 0.8);
    EXPECT_EQ(app->status, "Velocity curve: Light.");
    app->touch.shape = korvane::touch::Shape::Linear;
    open(Tag::ChooseTouch);
    list().selected = 1;
    app->confirm_dialog();
    // The amount was still 0.8 from before, so it is the change away from Linear that sets 0.5.
    EXPECT_EQ(app->touch.amount, 0.5);

    open(Tag::Files);
    // Rows 0 to 4 are the levels and 5 is the fade-out, which makes 6 the ring-out ending.
    list().selected = 6;
    app->confirm_dialog();
    EXPECT_TRUE(app->file_ending);
    EXPECT_EQ(app->status, "Files: ring out (the file runs until the sound has died by itself (two minutes at most)).");

    app->midi_out_name.clear();
    app->dialog = Dialog{Dialog::List{.rows = {{"Synth", "Synth"}}, .kind = ListKind::MidiOutPort}};
    app->confirm_dialog();
    EXPECT_EQ(app->status, "MIDI out will send to “Synth”. Open a MIDI file, then MIDI out sends its notes there.");
    // Choosing a port stores where to send but does not start the sending.
    EXPECT_FALSE(app->midi_out_on);

    // Browse twice while the first window is open: one file window.
    app->dialog.reset();
    // The home has no MIDI folder here, so the browse row is the one highlighted. The fixture
    // never answers the first request, so the second round has to give the same status without
    // asking for another window.
    for (int i = 0; i < 2; ++i) {
        open(Tag::ChooseMidiFile);
        app->confirm_dialog();
        EXPECT_EQ(app->status, "Choose a MIDI file in the window that opened.");
    }
    EXPECT_EQ(file_windows, 1);

    // An empty list closes; the help list and the slot pop-up stay as they are.
    app->dialog = Dialog{Dialog::List{}};
    app->confirm_dialog();
    EXPECT_FALSE(app->dialog);
    app->dialog = Dialog{Dialog::Layers{.slot = 1}};
    app->confirm_dialog();
    EXPECT_TRUE(app->dialog && app->dialog->as<Dialog::Layers>());

    // A question's follow-up.
    app->ask_quit();
    EXPECT_EQ(app->dialog->as<Dialog::Question>()->text, "There are unsaved changes. Exit without saving?");
    // Confirming a question carries out what it asked about, here setting quit.
    app->confirm_dialog();
    EXPECT_TRUE(app->quit);
}

}  // namespace
