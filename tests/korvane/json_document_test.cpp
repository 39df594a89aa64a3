#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

#include "korvane/files/json_document.hpp"
#include "korvane/live/preset_ids.hpp"
#include "korvane/live/settings.hpp"
#include "korvane/presets/preset_documents.hpp"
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

}  // namespace
