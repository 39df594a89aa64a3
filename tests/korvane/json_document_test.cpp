#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>
#include <string_view>

#include "korvane/files/json_document.hpp"
#include "korvane/live/preset_ids.hpp"
#include "korvane/live/settings.hpp"
#include "korvane/presets/preset_documents.hpp"
#include "korvane/text/utf8.hpp"
#include "korvane/video/hand/choices.hpp"
#include "korvane_base/read_file.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace std::string_view_literals;

// Every reader of a kept or handed JSON document (a preset file, the plug-in's kept sound, the
// settings file, the preset list's layer count) ends the document where it ends: the JSON
// library stops at a 0 byte, so without the shared check "{...}\0junk" would read as "{...}".
TEST(JsonDocuments, AnythingButWhiteSpaceAfterTheDocumentIsRefusedByEveryReader) {
    korvane_test::TempFolder dir("json-ends");
    const auto file = dir.path() / "doc.json";
    const auto write = [&](std::string_view bytes) {
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    // Each document names a setting and layers, so that every reader would take it whole.
    const std::string_view doc = R"({"a": "b", "layers": [{}]})";
    const std::string_view tails[] = {"\0"sv, "\0junk"sv, "\0{\"a\": \"c\"}"sv, " \n\0"sv, " x"sv, "}"sv,
                                      "{}"sv, "\n// a comment"sv};
    for (const auto tail : tails) {
        const std::string text = std::string(doc) + std::string(tail);
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_FALSE(korvane::json_document(text));
        const auto layers = korvane::preset_layers(text, "preset file x.json", "default");
        ASSERT_FALSE(layers);
        EXPECT_TRUE(layers.error().starts_with("invalid preset file x.json: ")) << layers.error();
        write(text);
        EXPECT_FALSE(korvane::live::setting(file, "a"));
        EXPECT_FALSE(korvane::live::layers_in(file));
    }
    // White space after the document is no fault: each reader takes it.
    const std::string spaced = std::string(doc) + " \n\t\r\n";
    EXPECT_TRUE(korvane::json_document(spaced));
    EXPECT_TRUE(korvane::preset_layers(spaced, "preset file x.json", "default"));
    write(spaced);
    EXPECT_EQ(korvane::live::setting(file, "a"), "b");
    EXPECT_EQ(korvane::live::layers_in(file), 1u);
    // The 0 byte is placed by line and column, as the strict reader of the measured tables says.
    EXPECT_EQ(korvane::json_document("{}\n  \0"sv).error(), "parse error at line 2, column 3: a 0 byte is not JSON text");
}

// `text` with brackets put at its one "@", which stands inside `outer` levels, so that the whole
// document is `depth` levels deep.
std::string nested(std::string_view text, std::size_t outer, std::size_t depth) {
    const std::size_t inner = depth - outer;
    const std::string deep = std::string(inner, '[') + std::string(inner, ']');
    std::string out(text);
    out.replace(out.find('@'), 1, deep);
    return out;
}

// A refusal the user reads: one sentence on one line, no name of the JSON library's own, and no
// byte of the document that a terminal would act on or that is not text.
void expect_plain(const std::string& said) {
    EXPECT_EQ(said.find("json.exception"), std::string::npos) << said;
    EXPECT_TRUE(korvane::text::valid_utf8(said)) << said;
    for (const char c : said) EXPECT_GE(static_cast<unsigned char>(c), 32u) << said;
}

// Every reader of a kept or handed JSON document takes a document 64 levels deep and refuses one
// deeper, by the bound and with its one sentence, before anything walks or copies the tree: a
// 200,000-level preset once ran the stack out copying its piano block; the deepest here, 60,000
// levels, is as deep as a preset file can be within its size bound. The deep part sits where
// each reader copies or keeps it (the piano block, a layer's, an unknown member that a rewrite
// keeps).
TEST(JsonDocuments, EveryReaderBoundsTheNesting) {
    korvane_test::TempFolder dir("json-depth");
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    const auto choices = *korvane::video::hand::choices_file();
    std::filesystem::create_directories(choices.parent_path());
    const auto file = dir.path() / "doc.json";
    const auto write = [](const std::filesystem::path& to, const std::string& bytes) {
        std::ofstream(to, std::ios::binary | std::ios::trunc) << bytes;
    };
    for (const std::size_t depth : {63u, 64u, 65u, 1000u, 60000u}) {
        SCOPED_TRACE(depth);
        const bool read = depth <= 64;
        const std::string why = "the document nests deeper than 64 levels";

        const auto flat = nested(R"({"base": "default", "piano": {"x": @}})", 2, depth);
        write(file, flat);
        const auto preset = korvane::read_preset_file(file, "default");
        ASSERT_EQ(preset.has_value(), read);
        if (read) {
            EXPECT_EQ(*preset->layers[0].sound.piano, korvane::json_document(flat)->at("piano"));
        } else {
            // Placed at the bracket that opens level 65.
            const std::size_t column = flat.find('[') + (65 - 2);
            EXPECT_EQ(preset.error().text, "invalid preset file " + file.string() + ": parse error at line 1, column " +
                                               std::to_string(column) + ": " + why);
            EXPECT_FALSE(preset.error().unread);
            expect_plain(preset.error().text);
        }

        // Layered, as a file and as the plug-in's kept sound.
        const auto layered = nested(R"({"layers": [{"piano": {"x": @}}, {}]})", 4, depth);
        const auto layers = korvane::preset_layers(layered, "sound kept by the host", "default");
        ASSERT_EQ(layers.has_value(), read);
        if (read) {
            EXPECT_EQ(layers->layers.size(), 2u);
        } else {
            EXPECT_TRUE(layers.error().starts_with("invalid sound kept by the host: parse error at line 1, column "));
            EXPECT_TRUE(layers.error().ends_with(why)) << layers.error();
        }
        write(file, layered);
        EXPECT_EQ(korvane::live::layers_in(file), read ? std::optional<std::size_t>(2) : std::nullopt);

        // The settings: a deep member reads as no settings file, and a rewrite keeps it only
        // when it was read; otherwise the file is set aside whole, as any unreadable one.
        const auto settings = nested(R"({"a": "b", "deep": @})", 1, depth);
        write(file, settings);
        EXPECT_EQ(korvane::live::setting(file, "a"), read ? std::optional<std::string>("b") : std::nullopt);
        const auto kept = korvane::live::keep_setting(file, "c", "d");
        EXPECT_FALSE(kept.error);
        EXPECT_EQ(kept.set_aside.has_value(), !read);
        const auto now = korvane::json_document(korvane_base::read_file(file).value_or(""));
        ASSERT_TRUE(now);
        EXPECT_EQ(now->contains("deep"), read);
        if (kept.set_aside) {
            EXPECT_EQ(korvane_base::read_file(*kept.set_aside), settings);
            std::filesystem::remove(*kept.set_aside);
        }
        std::filesystem::remove(file);

        // The video choices: a deep member is read past, or the file reads as none at all.
        write(choices, nested(R"({"theme": "Warm", "deep": @})", 1, depth));
        EXPECT_EQ(korvane::video::hand::load_choices().theme == korvane::video::draw::ThemeName::Warm, read);
    }
}

// The JSON reader's faults in the user's words: the library names its exception, and quotes the
// bytes it last read, which may be anything the file holds.
TEST(JsonDocuments, RefusalsSayTheFaultInPlainWords) {
    const struct {
        std::string_view text;
        std::string_view said;
    } cases[] = {
        {"{\"a\": \"\xff\"}", "parse error at line 1, column 8: syntax error while parsing value - invalid string: "
                                  "ill-formed UTF-8 byte; last read: '\"\uFFFD'"},
        {"{\"a\": \"\x1b[2J\"}", "parse error at line 1, column 8: syntax error while parsing value - invalid string: "
                                   "control character U+001B (ESC) must be escaped to \\u001B; last read: '\"<U+001B>'"},
        {"[1e999]", "number overflow parsing '1e999'"},
        {"{\"a\":", "parse error at line 1, column 6: syntax error while parsing value - unexpected end of input; "
                    "expected '[', '{', or a literal"},
        {"\x7f", "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '\uFFFD'"},
        {"{\"€\x85\": 1}", "parse error at line 1, column 6: syntax error while parsing object key - invalid string: "
                            "ill-formed UTF-8 byte; last read: '\"€\uFFFD'; expected string literal"},
    };
    for (const auto& c : cases) {
        const auto read = korvane::json_document(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.said);
        expect_plain(read.error());
    }
    // A long token is quoted in a bounded length, cut in the middle.
    const std::string x(100'000, 'x');
    const std::pair<std::string, std::string> long_tokens[] = {
        {"{\"a\": \"" + x + "\x01\"}", "; last read: '\"" + x.substr(0, 119) + "[\u2026]" + x.substr(0, 72) + "<U+0001>'"},
        {"[" + std::string(400, '1') + "]", "number overflow parsing '" + std::string(120, '1') + "[\u2026]" + std::string(80, '1') + "'"},
    };
    for (const auto& [text, ending] : long_tokens) {
        const auto read = korvane::json_document(text);
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().ends_with(ending)) << read.error();
        EXPECT_LT(read.error().size(), 500u);
    }
    // A key the document escapes is quoted back as the user can read it.
    const auto key = korvane::preset_layers(R"({"layers": [{"params": {"\u001b[2J": 1}}]})", "t", "default");
    ASSERT_FALSE(key);
    EXPECT_NE(key.error().find("\uFFFD[2J"), std::string::npos) << key.error();
    expect_plain(key.error());
    // The file's name is shown as the file names of the tool's messages are.
    korvane_test::TempFolder dir("json-words");
    const auto file = dir.path() / "bad\x1b[31m\xff.json";
    std::ofstream(file) << "{\"a\": \"\xff\"}";
    const auto refused = korvane::load_preset_layers(file, "default");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("invalid preset file " + (dir.path() / "bad\uFFFD[31m\uFFFD.json").string() +
                                            ": parse error at line 1, column 8: "))
        << refused.error();
    expect_plain(refused.error());
}

}  // namespace
