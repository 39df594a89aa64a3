/*
 * Turns free text into one word of a file name, seconds into minutes and tenths, and a folder's
 * entries into the next number for a base name, and checks each result. The first two run over
 * tables of input and result. The third reads a temporary folder that its test fills step by step,
 * so each expectation rests on the entries made before it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "korvane/live/file_names.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::live::file_word;
using korvane::live::mmss;
using korvane::live::numbered;

TEST(FileWord, KeepsLettersDigitsDashesAndUnderscores) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Quiet Tide (live)", "Quiet_Tide_live"},
        {"Moon River (live)", "Moon_River_live"},
        {"Warm jazz", "Warm_jazz"},
        {"a-b_c", "a-b_c"},
        {"Ünïcode 日本 ٣½", "Ünïcode_日本_٣½"},  // letters and numbers of any script
        {"tab\there\u00A0nbsp", "tabherenbsp"},  // only the ASCII space becomes "_"
        {"!!! ... ???", "__"},
        {"?!.,;:", "untitled"},
        {"", "untitled"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(file_word(in), out) << in;
}

// 59.96 s holds no whole minute, so the minutes stay 0 and the seconds then round up to 60.0.
TEST(Mmss, TakesWholeMinutesBeforeRoundingTheSeconds) {
    const std::pair<double, std::string_view> cases[] = {
        {0.0, "0:00.0"}, {9.0, "0:09.0"}, {59.96, "0:60.0"}, {65.3, "1:05.3"}, {125.3, "2:05.3"}, {3600.0, "60:00.0"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mmss(in), out) << in;
}

TEST(Numbered, CountsEveryEntryWithTheBaseAndANumber) {
    korvane_test::TempFolder dir("numbered");
    const auto& d = dir.path();
    auto touch = [&](const std::string& name) { std::ofstream(d / name) << "x"; };
    EXPECT_EQ(numbered(d, "Moon_River_live_Warm_jazz"), 1u);
    EXPECT_EQ(numbered(d / "missing", "Moon_River_live_Warm_jazz"), 1u);

    touch("Moon_River_live_Warm_jazz_041.mid");
    // One more than the highest number found, read as decimal despite its leading zero: 041 gives
    // 42.
    EXPECT_EQ(numbered(d, "Moon_River_live_Warm_jazz"), 42u);

    // Not counted: another base, no number, a number with more after it, more than 32 bits.
    for (const char* name : {"Moon_River_live_099.flac", "Moon_River_live_Warm_jazz_.flac",
                             "Moon_River_live_Warm_jazz_77b.flac", "Moon_River_live_Warm_jazz_4294967296.flac",
                             "Moon_River_live_Warm_jazz-50.flac"}) {
        touch(name);
    }
    EXPECT_EQ(numbered(d, "Moon_River_live_Warm_jazz"), 42u);

    std::filesystem::create_directory(d / "Moon_River_live_Warm_jazz_+60");  // a folder, with "+"
    EXPECT_EQ(numbered(d, "Moon_River_live_Warm_jazz"), 61u);

    // The largest 32-bit number is followed by the next in 64 bits, never by 0.
    touch("Moon_River_live_Warm_jazz_4294967295.wav");
    EXPECT_EQ(numbered(d, "Moon_River_live_Warm_jazz"), 4294967296u);
}

}  // namespace
