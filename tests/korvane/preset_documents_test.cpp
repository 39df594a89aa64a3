/*
 * Checks how preset JSON becomes a list of layers, each with a slot, level, delay, channels,
 * octave, room flag and sound. Most tests hand text straight to preset_layers with the name to use
 * in errors and the default base preset; the file tests go through load_preset_layers or
 * preset_file_text, which add the checks made before parsing. The rule running through the tests
 * is that a bad layer field falls back or is clamped, while a bad base, parameter or curve refuses
 * the whole document. The last tests cover preset names and with_curves, whose output has to read
 * back as the same sound.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "korvane/presets/base_preset.hpp"
#include "korvane/presets/preset_documents.hpp"
#include "support/as_user.hpp"
#include "support/socket_file.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::LayerPreset;
using korvane::preset_layers;

// The result is dereferenced unchecked, so the tests depend on a base preset named "default". It
// returns a copy, which a test may change freely.
korvane_core::params::Params base() { return *korvane::base_preset("default"); }

// What a layer should read as; unset fields are not checked.
struct Expect {
    // These values are also the fallbacks for a layer field that is missing or unreadable.
    // check_layer compares all six, so a field left out of a case is still expected to hold the
    // value given here.
    unsigned slot = 0;
    float level = 0, delay = 0;
    // Bit n stands for MIDI channel n + 1, so channel 5 is 1 << 4, channel 16 is 0x8000, and
    // 0xFFFF is all sixteen.
    std::uint16_t channels = 0xFFFF;
    std::int8_t octave = 0;
    bool room = false;
};

void check_layer(const LayerPreset& got, const Expect& want, const std::string& where) {
    EXPECT_EQ(got.slot, want.slot) << where;
    EXPECT_EQ(got.level, want.level) << where;
    EXPECT_EQ(got.delay, want.delay) << where;
    EXPECT_EQ(got.channels, want.channels) << where;
    EXPECT_EQ(got.octave, want.octave) << where;
    EXPECT_EQ(got.room, want.room) << where;
}

TEST(PresetLayers, FlatDocumentsReadAsOneLayer) {
    // Each text is valid JSON without a "layers" array. Such a document reads as a single layer
    // and is not refused, even when the top level is not an object or "layers" holds the wrong
    // type.
    for (const std::string text : {"{}", "[]", "3", R"({"layers": {"a": 1}})", R"({"layers": null})", "\"x\""}) {
        const auto r = preset_layers(text, "test", "default");
        ASSERT_TRUE(r.has_value()) << text << ": " << r.error();
        EXPECT_FALSE(r->layered) << text;
        ASSERT_EQ(r->layers.size(), 1u) << text;
        // The lone layer takes slot A and carries the room.
        check_layer(r->layers[0], {.room = true}, text);
        EXPECT_EQ(r->layers[0].sound, base()) << text;
    }
}

TEST(PresetLayers, LayerFieldsAreReadAndClamped) {
    struct Case {
        std::string layer;  // the second layer; the first is {"slot": "A"}
        Expect want;
    };
    // An unreadable slot falls back to the layer's position, here 1; only a single capital letter
    // counts, so "b" and "AB" do not. Channels must be whole numbers from 1 to 16: [0, 17, 2.5,
    // "3", 5] keeps only 5, 2.0 is dropped for being a float, and a list with nothing left means
    // all channels. Octaves are clamped to 3 either way, and the largest unsigned value must give
    // 3, not the -1 a signed cast would make of it. Levels are clamped to -40 to 12 and delays to
    // 0 to 250.
    const Case cases[] = {
        {R"({})", {.slot = 1}},
        {R"({"slot": "D"})", {.slot = 3}},
        {R"({"slot": "b"})", {.slot = 1}},
        {R"({"slot": "AB"})", {.slot = 1}},
        {R"({"slot": 2})", {.slot = 1}},
        {R"({"channels": [0, 17, 2.5, "3", 5]})", {.slot = 1, .channels = 1u << 4}},
        {R"({"channels": [0]})", {.slot = 1}},
        {R"({"channels": [2.0, 16, 1]})", {.slot = 1, .channels = 0x8001}},
        {R"({"channels": [-1, 16]})", {.slot = 1, .channels = 0x8000}},
        {R"({"channels": "all"})", {.slot = 1}},
        {R"({"channels": "none"})", {.slot = 1}},
        {R"({"channels": []})", {.slot = 1}},
        {R"({"octave": -5})", {.slot = 1, .octave = -3}},
        {R"({"octave": 4})", {.slot = 1, .octave = 3}},
        {R"({"octave": 1.0})", {.slot = 1}},
        {R"({"octave": 2})", {.slot = 1, .octave = 2}},
        {R"({"octave": 18446744073709551615})", {.slot = 1, .octave = 3}},
        {R"({"octave": "1"})", {.slot = 1}},
        {R"({"level": -100})", {.slot = 1, .level = -40}},
        {R"({"level": 20.5})", {.slot = 1, .level = 12}},
        {R"({"level": -6.5})", {.slot = 1, .level = -6.5f}},
        {R"({"level": "loud"})", {.slot = 1}},
        {R"({"delay": 300})", {.slot = 1, .delay = 250}},
        {R"({"delay": -1})", {.slot = 1}},
        {R"(7)", {.slot = 1}},
    };
    for (const auto& c : cases) {
        const std::string text = R"({"layers": [{"slot": "A"}, )" + c.layer + "]}";
        const auto r = preset_layers(text, "test", "default");
        ASSERT_TRUE(r.has_value()) << text << ": " << r.error();
        EXPECT_TRUE(r->layered);
        ASSERT_EQ(r->layers.size(), 2u) << text;
        // The first layer must read the same in all cases: a bad field in the second may not touch
        // it, and with no "room" key it keeps the room.
        check_layer(r->layers[0], {.room = true}, text);
        check_layer(r->layers[1], c.want, text);
    }
}

TEST(PresetLayers, PositionsBeyondTheFourthTakeSlotD) {
    const auto r = preset_layers(R"({"layers": [{}, {}, {}, {}, {}, {"slot": "A"}]})", "t", "default");
    ASSERT_TRUE(r.has_value());
    // A layer without a slot takes its position, capped at 3, so the fourth and fifth both land in
    // D. The sixth names "A" and gets slot 0, which shows that the cap applies only to the
    // fallback.
    const unsigned slots[] = {0, 1, 2, 3, 3, 0};
    ASSERT_EQ(r->layers.size(), std::size(slots));
    for (std::size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(r->layers[i].slot, slots[i]) << i;
}

TEST(PresetLayers, TheRoomGoesToTheNamedSlotsFirstLayer) {
    struct Case {
        std::string room;
        std::size_t flagged;
    };
    // "C" matches two layers and the first of them, index 2, wins. A name that is no slot, a
    // lower-case letter or a number falls back to the first layer, and so does "D", a real slot
    // that no layer here uses.
    const Case cases[] = {{R"("B")", 1}, {R"("E")", 0}, {R"("b")", 0}, {R"(1)", 0}, {R"("C")", 2}, {R"("D")", 0}};
    for (const auto& c : cases) {
        const std::string text =
            R"({"room": )" + c.room + R"(, "layers": [{"slot": "A"}, {"slot": "B"}, {"slot": "C"}, {"slot": "C"}]})";
        const auto r = preset_layers(text, "t", "default");
        ASSERT_TRUE(r.has_value()) << text;
        // Comparing each layer with the expected index also proves that exactly one layer carries
        // the room.
        for (std::size_t i = 0; i < r->layers.size(); ++i) EXPECT_EQ(r->layers[i].room, i == c.flagged) << text << i;
    }
    // Without "room" the first layer carries it, whatever its slot.
    const auto r = preset_layers(R"({"layers": [{"slot": "C"}, {"slot": "A"}]})", "t", "default");
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->layers[0].room);
    EXPECT_FALSE(r->layers[1].room);
}

TEST(PresetLayers, FailuresGiveTheirTextsAndNoList) {
    struct Case {
        std::string text;
        std::string error;  // exact, or the beginning when it ends in "..."
    };
    // Each message begins with the name passed to preset_layers. Where a text has two faults, the
    // key that sorts first is reported: "gain" comes before "zzz_unknown", so its wrong type is
    // what the user hears of. Values in the "piano" block are checked as the parameters they set,
    // so "strike" is named as pe_strike. The long key of 5000 letters is cut to its first 120 and
    // last 80.
    const Case cases[] = {
        {R"({"layers": []})", "Two Guitars: no layers in it"},
        {R"({)", "invalid Two Guitars: ..."},
        {"", "invalid Two Guitars: ..."},
        {R"({"base": "Default"})", "Two Guitars: unknown preset 'Default' (see `korvane-cli presets`)"},
        {R"({"params": {"zzz_unknown": 1, "gain": "loud"}})", "Two Guitars: 'gain' must be a number"},
        {R"({"params": {"zzz_unknown": 1}})", "Two Guitars: unknown parameter 'zzz_unknown' (see `korvane-cli params`)"},
        {R"({"params": {"gain": 13}})", "Two Guitars: parameter 'gain' = 13 out of range [-40, 12]"},
        {R"({"params": {"gain": null}})", "Two Guitars: 'gain' must be a number"},
        {R"({"curves": {"string_hf": [1, 2, 3]}})", "Two Guitars: the curve of 'string_hf' must be 8 numbers"},
        {R"({"curves": {"string_hf": [1, 2, 3, 4, 5, 6, 7, 8, 9]}})",
         "Two Guitars: the curve of 'string_hf' must be 8 numbers"},
        {R"({"curves": {"string_hf": 5}})", "Two Guitars: the curve of 'string_hf' must be 8 numbers"},
        {R"({"curves": {"gain": [0, 0, 0, 0, 0, 0, 0, 1]}})",
         "Two Guitars: 'gain' takes no curve (those that do: string_sustain, string_hf, pluck_soft, pluck_point)"},
        {R"({"curves": {"pluck_soft": [0, 0, 0, 0, 0, 0, 0, 2]}})",
         "Two Guitars: curve of 'pluck_soft': a bar beyond the slider's range of 1"},
        {R"({"piano": {"params": {"strike": 9}}})", "Two Guitars: parameter 'pe_strike' = 9 out of range [0, 4]"},
        // The second layer fails: no list at all, whatever the first layer read as.
        {R"({"layers": [{}, {"params": {"gain": 100}}]})", "Two Guitars: parameter 'gain' = 100 out of range [-40, 12]"},
        {R"({"layers": [{}, {"base": "piano"}]})", "Two Guitars: unknown preset 'piano' (see `korvane-cli presets`)"},
        // A key of any length is quoted in a bounded length.
        {"{\"params\": {\"" + std::string(5000, 'k') + "\": \"x\"}}",
         "Two Guitars: '" + std::string(120, 'k') + "[\u2026]" + std::string(80, 'k') + "' must be a number"},
        {"{\"params\": {\"" + std::string(5000, 'k') + "\": 1}}",
         "Two Guitars: unknown parameter '" + std::string(120, 'k') + "[\u2026]" + std::string(80, 'k') +
             "' (see `korvane-cli params`)"},
    };
    for (const auto& c : cases) {
        const auto r = preset_layers(c.text, "Two Guitars", "default");
        ASSERT_FALSE(r.has_value()) << c.text;
        // The parser's own wording is left open here and only the beginning is compared. The size
        // check then makes sure that some explanation follows it.
        if (c.error.ends_with("...")) {
            EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 3))) << r.error();
            EXPECT_GT(r.error().size(), c.error.size()) << r.error();
        } else {
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

TEST(PresetLayers, SoundKeysApplyInTheirOrder) {
    // Keys in byte order: "Z" sorts before "a", so the capitalised unknown name fails first.
    auto r = preset_layers(R"({"params": {"gain": "x", "Zed": 1}})", "t", "default");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "t: unknown parameter 'Zed' (see `korvane-cli params`)");

    // Aliases are knob names too; "pattern" is accepted and changes nothing.
    r = preset_layers(R"({"params": {"room": 0.3, "pattern": 1, "gain": -3}})", "t", "default");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->layers[0].sound.get("reverb_amount"), 0.3);
    EXPECT_EQ(r->layers[0].sound.get("gain"), -3);

    // The piano block's twins come before "params", which wins.
    r = preset_layers(R"({"piano": {"params": {"strike": 2, "hardness": "x", "voicing": 3}}})", "t", "default");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->layers[0].sound.get("pe_strike"), 2);
    EXPECT_EQ(r->layers[0].sound.get("pe_hardness"), 0.5);  // not a number: skipped
    EXPECT_EQ(r->layers[0].sound.get("pe_voicing"), 0);     // only "voicing" of the block sets it
    ASSERT_TRUE(r->layers[0].sound.piano);
    // The block is kept with the sound as JSON, besides being read into the pe_ parameters, so
    // that it can be written out again.
    EXPECT_EQ((*r->layers[0].sound.piano)["params"]["strike"], 2);
    // Both places set the same parameter. The block's 2 goes in first and the 1 from "params"
    // replaces it.
    r = preset_layers(R"({"piano": {"params": {"strike": 2}}, "params": {"pe_strike": 1}})", "t", "default");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->layers[0].sound.get("pe_strike"), 1);

    struct Voicing {
        std::string text;
        double code;
    };
    // The three known words give the codes 1 to 3. Anything else, such as a capitalised word or a
    // bare number, leaves the code at 0 without an error.
    for (const auto& v : {Voicing{R"("electric")", 1}, Voicing{R"("steel")", 2}, Voicing{R"("nylon")", 3},
                          Voicing{R"("Steel")", 0}, Voicing{R"(2)", 0}}) {
        r = preset_layers(R"({"piano": {"voicing": )" + v.text + "}}", "t", "default");
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->layers[0].sound.get("pe_voicing"), v.code) << v.text;
    }
    // A piano value that is not an object is ignored, and the sound keeps no block.
    for (const std::string piano : {"1", "[]", "null"}) {
        r = preset_layers(R"({"piano": )" + piano + "}", "t", "default");
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->layers[0].sound.piano) << piano;
    }

    // A curve of eight numbers with a text among them counts the numbers only.
    r = preset_layers(R"({"curves": {"string_hf": [1, 2, "x", 3, 4, 5, 6, 7, 8]}})", "t", "default");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->layers[0].sound.named_curves().size(), 1u);
    EXPECT_EQ(r->layers[0].sound.named_curves()[0].second, (korvane_core::params::Bars{1, 2, 3, 4, 5, 6, 7, 8}));

    // Sound keys at the top of a layered document are ignored; a layer's "base" overrides the
    // caller's default, which names the base of the others.
    r = preset_layers(R"({"params": {"gain": 5}, "layers": [{"params": {"gain": 1}}, {"base": "default"}]})", "t",
                      "Campfire");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "t: unknown preset 'Campfire' (see `korvane-cli presets`)");
    r = preset_layers(R"({"params": {"gain": 5}, "layers": [{"params": {"gain": 1}}, {}]})", "t", "default");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->layers[0].sound.get("gain"), 1);
    // Had the gain of 5 at the top leaked into the layers, this one, which sets nothing itself,
    // would differ from the plain base.
    EXPECT_EQ(r->layers[1].sound, base());
}

TEST(LoadPresetLayers, ReadsTheFileOrSaysWhyNot) {
    // The process number in the name keeps test programs running at the same time out of each
    // other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("korvane-preset-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "mine.json";
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the file is loaded. Opening it again further down empties it first.
    std::ofstream(file) << R"({"params": {"gain": -6}})";

    auto r = korvane::load_preset_layers(file, "default");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->layers[0].sound.get("gain"), -6);

    // A parse error names the file by its full path, where preset_layers would use the name it was
    // given.
    std::ofstream(file) << "{";
    r = korvane::load_preset_layers(file, "default");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("invalid preset file " + file.string() + ": ")) << r.error();

    r = korvane::load_preset_layers(dir / "missing.json", "default");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "cannot read preset file " + (dir / "missing.json").string() + ": No such file or directory (os error 2)");
    // A folder gets words of its own and not the general answer for things that are not regular
    // files.
    r = korvane::load_preset_layers(dir, "default");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "cannot read preset file " + dir.string() + ": it is a folder");

    // Only a regular file of a sane size is read: a device would be read without end, a FIFO
    // would wait for a writer for ever and a socket cannot be opened. The large file is sparse,
    // so it costs no disk.
    const auto fifo = dir / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto socket = dir / "socket.json";
    ASSERT_TRUE(korvane_test::make_socket_file(socket));
    const auto large = dir / "large.json";
    std::ofstream(large) << "{}";
    // One byte over the limit, to pair with the file of exactly the limit further down.
    std::filesystem::resize_file(large, korvane::LARGEST_PRESET + 1);
    const std::pair<std::filesystem::path, std::string> refused[] = {
        {"/dev/zero", "it is not a regular file"},
        {fifo, "it is not a regular file"},
        {socket, "it is not a regular file"},
        {large, "it is larger than 128 KiB"},
    };
    for (const auto& [path, why] : refused) {
        r = korvane::load_preset_layers(path, "default");
        ASSERT_FALSE(r.has_value()) << path;
        EXPECT_EQ(r.error(), "cannot read preset file " + path.string() + ": " + why);
    }
    // A file of exactly the largest size is still read. It holds "{}" followed by zero bytes, so
    // it gets past the size check and fails in the parser at column 3, the first byte after the
    // braces.
    std::filesystem::resize_file(large, korvane::LARGEST_PRESET);
    r = korvane::load_preset_layers(large, "default");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("invalid preset file " + large.string() + ": parse error at line 1, column 3: a 0 byte"))
        << r.error();
    std::filesystem::remove_all(dir);
}

// A preset file the user may not read is said so in words for the window; the full refusal keeps
// the system's text and the path.
TEST(LoadPresetLayers, AFileTheUserMayNotReadIsToldPlainly) {
    // Root is needed to become another user, and root itself would read the file whatever its
    // mode.
    if (::geteuid() != 0) GTEST_SKIP() << "reading as another user needs root";
    const korvane_test::TempFolder tmp("preset-unreadable");
    const auto file = tmp.path() / "private.json";
    std::ofstream(file) << "{}";
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    // The folder is opened to everyone so that the other user can reach the file, which leaves the
    // file's own 0600 mode as the reason for the refusal.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    // The callback hands back one string, so the short text for the window and the full refusal
    // are joined with a bar and checked together. "read" would mean that the file was opened after
    // all.
    const std::string said = korvane_test::as_user(korvane_test::STRANGER, [&] {
        const auto fault = korvane::preset_file_text(file, korvane_base::Pipes::refused);
        return fault ? std::string("read") : fault.error().unread.value_or("none") + "|" + fault.error().text;
    });
    EXPECT_EQ(said, "permission denied|cannot read preset file " + file.string() + ": Permission denied (os error 13)");
}

TEST(PresetNames, PlainAndCurrentName) {
    // The plain form is lower case with spaces and punctuation dropped, so spellings that differ
    // only in those compare as equal.
    EXPECT_EQ(korvane::plain("A Little Mellow!"), "alittlemellow");
    EXPECT_EQ(korvane::plain("Durezad Ezurazev Udediv"), "durezadezurazevudediv");
    struct Case {
        std::string_view name, current;
    };
    // Former names are looked up without regard to case, hyphens or doubled spaces, as
    // "SESSION-GUITAR" and "Nylon  Sketch" show. The last two rows have no newer name and come
    // back as they were.
    const Case cases[] = {
        {"session guitar", "Durezad Ezurazev Udediv"},
        {"SESSION-GUITAR", "Durezad Ezurazev Udediv"},
        {"Session Bass", "Session Electric Bass"},
        {"electric", "Session Electric Guitar"},
        {"Upright", "Upright Bass"},
        {"Nylon  Sketch", "Andalusia"},
        {"Campfire", "Campfire"},
        {"Electric Guitar", "Electric Guitar"},
    };
    for (const auto& c : cases) EXPECT_EQ(korvane::current_name(c.name), c.current) << c.name;
}

TEST(WithCurves, AddsPianoBlockAndCurvesOnlyWhenTheSoundHasThem) {
    auto sound = base();
    // Both keys start with a marker value, so the first call shows that a sound with neither block
    // nor curves leaves what is there alone, neither clearing nor overwriting it.
    nlohmann::json doc = {{"piano", "old"}, {"curves", "old"}};
    korvane::with_curves(doc, sound);
    EXPECT_EQ(doc["piano"], "old");
    EXPECT_EQ(doc["curves"], "old");

    // From here the sound has a block and two curves, so the next call must replace both markers.
    // Only the curves that were set are written, each under its parameter's name.
    ASSERT_TRUE(sound.set_curve("string_hf", {1, 2, 3, 4, 5, 6, 7, 8}).has_value());
    ASSERT_TRUE(sound.set_curve("pluck_point", {0, 0, 0, 0, 0, 0, 0, 0.01}).has_value());
    sound.piano = std::make_shared<const nlohmann::json>(nlohmann::json{{"voicing", "steel"}});
    ASSERT_TRUE(sound.set("pe_voicing", 2).has_value());  // what the block's voicing reads as
    korvane::with_curves(doc, sound);
    EXPECT_EQ(doc["piano"], (nlohmann::json{{"voicing", "steel"}}));
    EXPECT_EQ(doc["curves"], (nlohmann::json{{"pluck_point", {0, 0, 0, 0, 0, 0, 0, 0.01}},
                                              {"string_hf", {1, 2, 3, 4, 5, 6, 7, 8}}}));

    // What it writes reads back as the same sound.
    const auto back = korvane::preset_layers(doc.dump(), "t", "default");
    ASSERT_TRUE(back.has_value()) << back.error();
    // The equality covers the parameters too. Reading "steel" sets pe_voicing to 2, so without the
    // same value set by hand above, the two sounds would differ.
    EXPECT_EQ(back->layers[0].sound, sound);
}

}  // namespace
