/*
 * Writes reverb responses to WAV files, by calling write_room directly and by running the built
 * tool, and checks the resulting bytes. For the contents, expected() asks the synthesis for the
 * same responses and expect_file_holds() compares them with the file's header and samples. That
 * comparison needs the same rate and seed on both sides. The other tests cover repeatable output
 * and the refusals with their texts.
 */
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_tool.hpp"
#include "korvane/cli/room.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/reverb/irs.hpp"
#include "korvane_core/reverb/reverb_settings.hpp"
#include "support/temp_folder.hpp"

namespace {

// A file that cannot be opened reads as an empty string, so callers check the size where that
// matters.
std::string bytes_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Reads n bytes (at most 4) as a little-endian number, starting from the last: FE FF gives FF
// first, then FF00 | FE = FFFE. The cast to unsigned char stops a byte above 7F from being
// sign-extended over the higher bits. The range must lie inside the string.
std::uint32_t le(const std::string& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// The responses the synthesis gives for a knob set, to compare the file with.
std::shared_ptr<const korvane_core::reverb::Irs> expected(const std::vector<std::pair<std::string, double>>& knobs,
                                                          double rate) {
    // The amount is set before the knobs, so a knob of the same name can replace it. Together they
    // must leave from_params a result to dereference. The closing 1 in the call matches the `.seed
    // = 1` the tests give write_room.
    korvane_core::params::Params p;
    EXPECT_TRUE(p.set("reverb_amount", 0.3));
    for (const auto& [k, v] : knobs) EXPECT_TRUE(p.set(k, v));
    return korvane_core::reverb::irs(*korvane_core::dsp::ReverbSpec::from_params(p.values), rate, 1);
}

// The channels interleaved in the file, sample for sample as the synthesis made them.
void expect_file_holds(const std::string& file, const korvane_core::reverb::Irs& irs, std::uint32_t rate) {
    const auto channels = irs.responses().size();
    // The last header field read below ends at byte 64 + 4 = 68, so this keeps those reads inside
    // the file.
    ASSERT_GE(file.size(), 68u);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(le(file, 20, 2), 0xFFFEu);  // extensible: 32-bit float
    EXPECT_EQ(le(file, 22, 2), channels);
    EXPECT_EQ(le(file, 24, 4), rate);
    EXPECT_EQ(le(file, 34, 2), 32u);
    EXPECT_EQ(le(file, 64, 4), irs.length() * channels * 4);
    // Asserted, because the sample reads below rely on the file having exactly this length.
    ASSERT_EQ(file.size(), 68 + irs.length() * channels * 4);
    // Every 97th frame is compared, in all channels: 16000 frames would give 165 looks per
    // channel.
    for (std::size_t frame = 0; frame < irs.length(); frame += 97)
        for (std::size_t c = 0; c < channels; ++c) {
            float v = 0;
            // Copied out as raw bytes and compared without tolerance. With four channels, frame 97
            // of channel index 2 is sample 390 and starts at byte 68 + 1560 = 1628.
            std::memcpy(&v, file.data() + 68 + (frame * channels + c) * 4, 4);
            ASSERT_EQ(v, irs.responses()[c][frame]) << frame << " " << c;
        }
}

TEST(Room, ARoomGivesFourChannelsTheFirstGeneratorTwo) {
    korvane_test::TempFolder dir("room-channels");
    const auto room = dir.path() / "room.wav";
    ASSERT_TRUE(korvane::write_room({.kind = std::nullopt, .sets = {}, .output = room, .rate = 16000, .seed = 1}));
    const auto four = expected({}, 16000);
    ASSERT_EQ(four->responses().size(), 4u);
    expect_file_holds(bytes_of(room), *four, 16000);

    const auto generic = dir.path() / "generic.wav";
    // The type is accepted in capitals here, while the incomplete name "Small" is refused in
    // ErrorTexts.
    ASSERT_TRUE(korvane::write_room(
        {.kind = "SMALL ROOM", .sets = {"reverb_character=0", "room=0.5"}, .output = generic, .rate = 16000, .seed = 1}));
    EXPECT_EQ(le(bytes_of(generic), 22, 2), 2u);
}

// Neither run names a seed, so the tool's own default has to be the same each time.
TEST(Room, TheBuiltProgramWritesTheSameBytesTwice) {
    korvane_test::TempFolder dir("room-twice");
    const auto a = dir.path() / "a.wav", b = dir.path() / "b.wav";
    for (const auto& out : {a, b}) {
        auto run = korvane_test::run_tool({"room", "--rate", "16000", "--type", "cathedral", "-o", out.string()});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out + run.err, "");
    }
    EXPECT_EQ(bytes_of(a), bytes_of(b));
    // Two missing files would also compare equal as empty strings; more than 68 bytes means there
    // are samples after the header.
    EXPECT_GT(bytes_of(a).size(), 68u);
}

TEST(Room, ErrorTexts) {
    korvane_test::TempFolder dir("room-errors");
    const auto out = dir.path() / "r.wav";
    struct Case {
        std::optional<std::string> kind;
        std::vector<std::string> sets;
        std::string text;
        // Last and with a default, so only the cases about the rate need to give one.
        std::uint32_t rate = 16000;
    } cases[] = {
        {"Small", {}, "unknown reverb type 'Small' (one of: Off, "},
        {"Off", {}, "the reverb is off (reverb_amount 0)"},
        {std::nullopt, {"reverb_amount=0"}, "the reverb is off (reverb_amount 0)"},
        {std::nullopt, {"reverb_decay"}, "expected key=value, got 'reverb_decay'"},
        {std::nullopt, {"reverb_decay="}, "reverb_decay=: not a decimal number"},
        {std::nullopt, {"reverb_decay= 2"}, "reverb_decay= 2: not a decimal number"},
        {std::nullopt, {"nothing=1"}, "unknown parameter 'nothing' (see `korvane-cli params`)"},
        {std::nullopt, {"reverb_amount=2"}, "parameter 'reverb_amount' = 2 out of range [0, 1]"},
        {std::nullopt, {}, "unsupported sample rate 0 (use 1 to 768000)", 0},
        // Would ask the synthesis for some hundred gigabytes.
        {std::nullopt, {}, "unsupported sample rate 4000000000 (use 1 to 768000)", 4000000000u},
    };
    for (const auto& c : cases) {
        auto r = korvane::write_room({.kind = c.kind, .sets = c.sets, .output = out, .rate = c.rate, .seed = 1});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().status, 2);
        // Only the beginning is compared, since the text for an unknown type goes on with the list
        // of types.
        EXPECT_TRUE(r.error().message.starts_with(c.text)) << r.error().message;
    }
    // All the refused cases share this path, so none of them may have created the file. This has
    // to stand before the next call, which does write it.
    EXPECT_FALSE(std::filesystem::exists(out));
    // A later setting wins, and turns an "Off" type on again.
    EXPECT_TRUE(korvane::write_room({.kind = "off", .sets = {"room=0.1", "room=0.5"}, .output = out, .rate = 16000, .seed = 1}));
    // The settings are valid and only the folder "none" is absent, so the failure comes from
    // opening the file.
    auto unwritable = korvane::write_room({.kind = std::nullopt, .sets = {}, .output = dir.path() / "none" / "r.wav", .rate = 16000, .seed = 1});
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().message,
              "cannot write " + (dir.path() / "none" / "r.wav").string() + ": No such file or directory (os error 2)");
}

}  // namespace
