// The small documents the programs keep, each read only up to its own bound: a valid document
// just under it is read, one just over it or of 64 MiB is refused from its size, and either way in
// little time and memory. Each document has the shape that costs its reader most per byte (empty
// objects in an ignored member, or layers written as `0`), so the bound is tried at its worst.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "korvane/live/app.hpp"
#include "korvane/live/preset_ids.hpp"
#include "korvane/live/settings.hpp"
#include "korvane/presets/preset_documents.hpp"
#include "korvane/video/hand/choices.hpp"
#include "support/measured_child.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

// AddressSanitizer's shadow, redzones and quarantine take memory in proportion and time of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double QUICK_SECONDS = 6;
constexpr long LIMIT_KB = 400 * 1024;
#else
constexpr double QUICK_SECONDS = 2;
constexpr long LIMIT_KB = 200 * 1024;
#endif

constexpr std::uintmax_t BIG = 64u << 20;

// A JSON document of exactly `size` bytes: `head`, then as many `element`s separated by commas as
// fit, then `tail` and spaces to fill. Written in pieces, so a large one is never held whole.
// Returns the number of elements.
std::size_t write_document(const fs::path& path, std::string_view head, std::string_view element,
                           std::string_view tail, std::uintmax_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::size_t count = static_cast<std::size_t>((size - head.size() - tail.size() + 1) / (element.size() + 1));
    std::string each(element);
    each += ',';
    std::string piece;
    while (piece.size() < (1u << 16)) piece += each;
    const std::size_t per_piece = piece.size() / each.size();
    out << head;
    std::size_t left = count;
    for (; left > per_piece; left -= per_piece) out << piece;
    piece.resize(left * each.size() - 1);  // the last element has no comma after it
    out << piece << tail;
    const std::uintmax_t written = head.size() + tail.size() + count * each.size() - 1;
    out << std::string(static_cast<std::size_t>(size - written), ' ');
    return count;
}

struct Reader {
    std::string name;
    std::uintmax_t bound;
    std::string head, element, tail;
    // Where the document goes in the test's folder.
    std::string file;
    // What the reader made of the file, in the child process.
    std::function<std::string(const fs::path& folder, const fs::path& file)> read;
    // What it says of a document at the bound holding `count` elements.
    std::function<std::string(std::size_t count)> read_whole;
    // What it says when it refuses the file.
    std::function<std::string(const fs::path& file)> refused;
};

TEST(DocumentBounds, EachKindIsReadUpToItsBoundAndRefusedPastItQuickly) {
    korvane_test::TempFolder dir("document-bounds");
    const auto preset_refused = [](const fs::path& file) {
        return "cannot read preset file " + file.string() + ": it is larger than 128 KiB";
    };
    const Reader readers[] = {
        {"preset file", korvane::LARGEST_PRESET, R"({"base":"default","params":{"gain":-3},"x":[)", "{}", "]}",
         "preset.json",
         [](const fs::path&, const fs::path& file) {
             const auto read = korvane::load_preset_layers(file, "default");
             if (!read) return read.error();
             return std::to_string(read->layers.size()) + " layer, gain " +
                    std::to_string(read->layers.front().sound.get("gain"));
         },
         [](std::size_t) { return "1 layer, gain " + std::to_string(-3.0); }, preset_refused},
        {"layered preset", korvane::LARGEST_PRESET, R"({"layers":[)", "0", "]}", "layered.json",
         [](const fs::path&, const fs::path& file) {
             const auto read = korvane::load_preset_layers(file, "default");
             return read ? std::to_string(read->layers.size()) + " layers" : read.error();
         },
         [](std::size_t count) { return std::to_string(count) + " layers"; }, preset_refused},
        {"settings", korvane::live::LARGEST_SETTINGS, R"({"sliders":"2","version":1,"x":[)", "{}", "]}",
         "settings.json",
         [](const fs::path&, const fs::path& file) {
             if (const auto why = korvane::live::unusable_settings(file)) return "unusable: " + *why;
             return "sliders " + korvane::live::setting(file, "sliders").value_or("none");
         },
         [](std::size_t) { return std::string("sliders 2"); },
         [](const fs::path&) { return std::string("unusable: it is larger than 1 MiB"); }},
        {"video choices", korvane::video::hand::LARGEST_CHOICES, R"({"second":"Kept line","x":[)", "{}", "]}",
         "config/Ostrel/video.json",
         [](const fs::path& folder, const fs::path&) {
             ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);  // in the child alone
             return "second line: " + korvane::video::hand::load_choices().second;
         },
         [](std::size_t) { return std::string("second line: Kept line"); },
         [](const fs::path&) { return std::string("second line: "); }},
        {"preset list", korvane::LARGEST_PRESET, R"({"layers":[)", "0", "]}", "home/presets/Big.json",
         [](const fs::path& folder, const fs::path&) {
             const auto rows = korvane::live::App::preset_items(folder / "home");
             return rows.back().second;
         },
         [](std::size_t count) { return "Big\tYour saved preset, " + std::to_string(count) + " layers."; },
         [](const fs::path&) { return std::string("Big\tYour saved preset."); }},
    };
    for (const auto& reader : readers) {
        const struct {
            std::string name;
            std::uintmax_t size;
        } sizes[] = {{"at the bound, the largest read", reader.bound}, {"just over it", reader.bound + 1}, {"64 MiB", BIG}};
        for (const auto& size : sizes) {
            SCOPED_TRACE(reader.name + ", " + size.name);
            const fs::path file = dir.path() / reader.file;
            const std::size_t count = write_document(file, reader.head, reader.element, reader.tail, size.size);
            ASSERT_EQ(fs::file_size(file), size.size);
            const auto run = korvane_test::measured_in_child([&] { return reader.read(dir.path(), file); });
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.said, size.size <= reader.bound ? reader.read_whole(count) : reader.refused(file));
            EXPECT_LT(run.seconds, QUICK_SECONDS);
            EXPECT_LT(run.grown_kb, LIMIT_KB);
            fs::remove(file);
        }
    }
}

}  // namespace
