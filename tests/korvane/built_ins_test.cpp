/*
 * Checks the list of built-in presets and the filter that makes such a list from JSON documents.
 * Two tests read the embedded documents, so adding, moving or renaming a preset means editing the
 * names and counts here. The others hand list_built_ins small documents of their own to show what
 * it keeps, what it drops and what stops the program.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "korvane/presets/built_ins.hpp"
#include "korvane/presets/preset_documents.hpp"

namespace {

TEST(BuiltIns, GuitarListInStorageOrder) {
    const std::string_view expected[] = {
        "Session Electric Guitar", "Campfire",     "Heartland",   "Front Porch",     "Doubled Steel",
        "Andalusia",               "Serenata",     "Nocturno",    "Madera",          "Neon Diner",
        "Smoke Ring",              "Golden Hour",  "Bright Days", "A Little Mellow", "Roadhouse",
        "Arena Lights",            "Sunset Strip", "Vevedadezad", "Iron Foundry",    "Black Anvil",
        "Two Guitars"};
    const auto& list = korvane::built_ins();
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].name, expected[i]) << i;
    EXPECT_EQ(&list, &korvane::built_ins());  // built once, shared

    // Entry 6, counted from 0 in the names above, is Serenata; a preset inserted before it shifts
    // this index.
    EXPECT_EQ(list[6].family, "Nylon-String Acoustic");
    EXPECT_EQ(list[6].description,
              "A concert classical guitar played warm over the sound hole: deeper and rounder than Andalusia, for "
              "ballads, bossa nova and fingerstyle");
    EXPECT_TRUE(list[6].text.find("\"Serenata\"") != std::string_view::npos);
    // 31 documents are stored but 21 are listed, so storing a document does not by itself put it
    // in the list.
    EXPECT_EQ(korvane::built_in_documents().size(), 31u);
}

TEST(BuiltIns, EveryDocumentReadsAsPresetLayers) {
    for (const auto text : korvane::built_in_documents()) {
        const auto layers = korvane::preset_layers(text, "built-in", "default");
        EXPECT_TRUE(layers.has_value()) << (layers ? "" : layers.error());
    }
}

TEST(BuiltIns, KeepsOnlyTheProductsDocuments) {
    struct Case {
        std::string_view document;
        bool kept;
    };
    const Case cases[] = {
        {R"({"product": "Korvane", "name": "A", "family": "F", "description": "D"})", true},
        {R"({"product": "Korvane", "name": 3})", true},  // name not a string: kept, empty name
        {R"({"name": "no product"})", false},
        {R"({"product": 1, "name": "number"})", false},
        {R"({"product": null})", false},
        {R"({"product": "korvane"})", false},  // case matters
        {R"({"product": "Korvane "})", false},
        {R"({"product": "Dravel", "name": "bass"})", false},
        {R"(["product", "Korvane"])", false},
        {R"("Korvane")", false},
    };
    for (const auto& c : cases) {
        // Each document is listed alone, so a size of 1 or 0 tells whether that one was kept.
        const std::string_view docs[] = {c.document};
        EXPECT_EQ(korvane::list_built_ins(docs, "Korvane").size(), c.kept ? 1u : 0u) << c.document;
    }

    const std::string_view docs[] = {cases[0].document, cases[1].document};
    // Both documents are kept, which shows that the order is the input's, that the text is the
    // whole document, and that an absent family reads as empty.
    const auto list = korvane::list_built_ins(docs, "Korvane");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "A");
    EXPECT_EQ(list[0].family, "F");
    EXPECT_EQ(list[0].description, "D");
    EXPECT_EQ(list[0].text, cases[0].document);
    EXPECT_EQ(list[1].name, "");
    EXPECT_EQ(list[1].family, "");
}

TEST(BuiltInsDeathTest, ADocumentThatIsNotJsonStopsTheProgram) {
    const std::string_view docs[] = {R"({"product": "Korvane",)"};
    // The product member is complete and matches, but the object is never closed, so it is the
    // parsing that has to end the program with this message.
    EXPECT_DEATH(korvane::list_built_ins(docs, "Korvane"), "a built-in preset's file");
}

}  // namespace
