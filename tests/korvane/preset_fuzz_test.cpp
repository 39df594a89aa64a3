#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "korvane/presets/built_ins.hpp"
#include "korvane/presets/preset_documents.hpp"
#include "korvane_base/splitmix.hpp"

namespace {

using korvane_base::SplitMix64;

// Edits that keep a document close to JSON, so the reader gets past the parser often and meets
// wrong types, odd numbers and broken layers.
std::string mutate(std::string text, SplitMix64& rng) {
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng.next() % (n == 0 ? 1 : n)); };
    static const std::string_view pieces[] = {
        "{", "}", "[", "]", "\"", ":", ",", "-", "0", "1e308", "-1e-308", "null", "true", "\"A\"", "[15, 2.0, -1]",
        "{\"slot\": \"E\"}", "\"layers\": [", "\"curves\": {\"string_hf\": [1,2,3,4,5,6,7,8]}, ", "\xff", "\\u0000",
        "18446744073709551616", "\"piano\": {\"params\": {\"strike\": 5}}, "};
    const int edits = 1 + static_cast<int>(rng.next() % 4);
    for (int i = 0; i < edits && !text.empty(); ++i) {
        const std::size_t at = pick(text.size());
        switch (rng.next() % 5) {
            case 0:
                text[at] = static_cast<char>(rng.next());
                break;
            case 1:
                text.insert(at, pieces[pick(std::size(pieces))]);
                break;
            case 2:
                text.erase(at, 1 + pick(40));
                break;
            case 3:
                text.resize(at);
                break;
            default: {
                // Repeat a stretch somewhere else, which moves whole members and layers about.
                const std::size_t len = std::min<std::size_t>(1 + pick(200), text.size() - at);
                text.insert(pick(text.size()), text.substr(at, len));
                break;
            }
        }
    }
    return text;
}

// Edits of the parsed document: a member replaced by another kind of value, or removed.
std::string mutate_members(std::string_view text, SplitMix64& rng) {
    auto doc = nlohmann::json::parse(text);
    static const nlohmann::json values[] = {
        nullptr, true, -1, 0, 3, 17, 1e300, -1e300, 0.5, "A", "E", "all", nlohmann::json::array(),
        nlohmann::json::object(), {1, 2, 3, 4, 5, 6, 7, 8}, {15, 16}, {{"strike", 2}}, {{"slot", "D"}}};
    // Every leaf of the document in the document, so that any member can be hit.
    std::vector<nlohmann::json::json_pointer> places;
    const auto flat = doc.flatten();
    for (auto it = flat.begin(); it != flat.end(); ++it) places.emplace_back(it.key());
    const int edits = 1 + static_cast<int>(rng.next() % 3);
    for (int i = 0; i < edits && !places.empty(); ++i) {
        auto where = places[rng.next() % places.size()];
        if (rng.next() % 2 == 0 && !where.parent_pointer().empty()) where = where.parent_pointer();
        if (!doc.contains(where)) continue;
        if (rng.next() % 4 == 0 && !where.empty()) {
            auto& parent = doc[where.parent_pointer()];
            if (parent.is_object()) parent.erase(where.back());
        } else {
            doc[where] = values[rng.next() % std::size(values)];
        }
    }
    return doc.dump();
}

TEST(PresetFuzz, EveryInputGivesLayersOrAnErrorText) {
    const auto documents = korvane::built_in_documents();
#if defined(__SANITIZE_ADDRESS__)
    constexpr int rounds = 600;
#else
    constexpr int rounds = 3000;
#endif
    SplitMix64 rng(29);
    int read = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto document = documents[i % documents.size()];
        const std::string text = i % 2 == 0 ? mutate(std::string(document), rng) : mutate_members(document, rng);
        const auto r = korvane::preset_layers(text, "fuzz", "default");
        if (r) {
            ++read;
            ASSERT_FALSE(r->layers.empty());
            EXPECT_EQ(std::ranges::count(r->layers, true, &korvane::LayerPreset::room), 1);
            for (const auto& l : r->layers) {
                EXPECT_LE(l.slot, 3u);
                EXPECT_TRUE(l.level >= -40 && l.level <= 12);
                EXPECT_TRUE(l.delay >= 0 && l.delay <= 250);
                EXPECT_TRUE(l.octave >= -3 && l.octave <= 3);
                EXPECT_NE(l.channels, 0);
                EXPECT_EQ(l.sound.values.size(), 145u);
            }
        } else {
            EXPECT_FALSE(r.error().empty());
        }
    }
    // The mutations must leave some documents readable, or the reader's later steps go untested.
    EXPECT_GT(read, rounds / 20);
}

}  // namespace
