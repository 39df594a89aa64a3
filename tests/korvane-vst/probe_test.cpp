// The built bundle loaded by our own small host, vst3-probe, as a separate process: what a host
// reads from the module, through the module's exports only.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/built_paths.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

using nlohmann::json;

// status is what pclose returns, a wait status and not the bare exit code: 0 for a clean exit, 256
// for exit code 1, and -1 when the pipe could not be opened.
struct ProbeRun {
    int status;
    std::string out;
};

// Runs the probe through the shell, with standard error joined to the output so that error
// sentences can be checked too. Since args is shell text, paths in it have to come quoted.
ProbeRun probe(const std::string& args) {
    const std::string command = std::string("'") + VST3_PROBE + "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    std::string out;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    // The output is read to its end before pclose waits, or a probe with more to say than the pipe
    // holds would block.
    return {pclose(pipe), out};
}

const std::string kBundle = std::string("'") + KORVANE_VST_BUNDLE + "'";

// The JSON values are compared whole, so a key added or lost fails the test while key order does
// not matter. Projects find a plug-in class again by its cid, so a changed cid would cut existing
// ones off from the instrument.
TEST(Probe, InfoListsTheInstrumentClass) {
    const ProbeRun run = probe("info " + kBundle);
    ASSERT_EQ(run.status, 0) << run.out;
    const json info = json::parse(run.out);
    EXPECT_EQ(info["factory"], json::parse(R"({"vendor":"Ostrel","url":"https://ostrel.example/korvane",
        "email":"support@ostrel.example","flags":16})"));
    ASSERT_EQ(info["classes"].size(), 1u);
    EXPECT_EQ(info["classes"][0], json::parse(R"({"cid":"1C834F958AB548EA911321697D71F238","cardinality":2147483647,
        "category":"Audio Module Class","name":"Korvane","class_flags":0,"sub_categories":"Instrument",
        "vendor":"Ostrel","version":"1.1.0","sdk_version":"VST 3.8.0",
        "unicode":{"name":"Korvane","vendor":"Ostrel","version":"1.1.0","sdk_version":"VST 3.8.0"}})"));
}

TEST(Probe, ParamsAndBusesOfAnInitializedInstance) {
    const ProbeRun params = probe("params " + kBundle);
    ASSERT_EQ(params.status, 0) << params.out;
    const json list = json::parse(params.out);
    ASSERT_EQ(list.size(), 4u);
    const char* titles[] = {"Sustain pedal", "All sound off", "All notes off", "Sound edited"};
    // The index is also the parameter id. A render sends the sustain, all-sound-off and
    // all-notes-off controllers to ids 0, 1 and 2, so this order has to hold; the pedal is
    // continuous (step count 0) and the others are switches of one step.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i]["id"], i);
        EXPECT_EQ(list[i]["title"], titles[i]);
        EXPECT_EQ(list[i]["short_title"], titles[i]);
        EXPECT_EQ(list[i]["value"], 0.0);
        EXPECT_EQ(list[i]["flags"], i == 0 ? 1 : 16);
        EXPECT_EQ(list[i]["step_count"], i == 0 ? 0 : 1);
    }
    EXPECT_EQ(list[0]["text"], "0");
    EXPECT_TRUE(list[1]["text"].is_null());

    const ProbeRun buses = probe("buses " + kBundle);
    ASSERT_EQ(buses.status, 0) << buses.out;
    EXPECT_EQ(json::parse(buses.out), json::parse(R"({"audio_inputs":[],
        "audio_outputs":[{"name":"Output","channels":2,"bus_type":0,"flags":1,"arrangement":3}],
        "event_inputs":[{"name":"MIDI in","channels":16,"bus_type":0,"flags":1}],"event_outputs":[]})"));
}

TEST(Probe, ABundleWithoutAModuleIsAnError) {
    const ProbeRun run = probe("info /nonexistent.vst3");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find("error: the module /nonexistent.vst3/Contents/x86_64-linux/nonexistent.so could not be loaded"),
              std::string::npos)
        << run.out;
}

// The JSON lines of a steps run, one per step.
std::vector<json> lines(const std::string& out) {
    std::vector<json> all;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        // Text that is not JSON becomes a discarded value instead of an exception, and then fails
        // the comparison in the test.
        if (!line.empty()) all.push_back(json::parse(line, nullptr, false));
        // Without this, npos + 1 would wrap to 0 and the loop would start over.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return all;
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The samples of a 32-bit float WAV the probe wrote, interleaved.
std::vector<float> wav_samples(const std::filesystem::path& path) {
    const std::string bytes = file_text(path);
    // 44 is the header length that the probe's own writer uses; the size test keeps the unsigned
    // subtraction from wrapping. A file of 52 bytes holds two samples.
    std::vector<float> x(bytes.size() > 44 ? (bytes.size() - 44) / 4 : 0);
    std::memcpy(x.data(), bytes.data() + 44, x.size() * 4);
    return x;
}

// Gives each test a folder of its own, named after the test, for the files that pass between the
// test and the probe's process.
class ProbeSteps : public ::testing::Test {
protected:
    std::string at(const std::string& name) { return "'" + (dir.path() / name).string() + "'"; }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir.path() / name) << text; }

    korvane_test::TempFolder dir{"probe-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

// Tries both ends of the rate range: 8000 and 768000 are taken, 7999.9 and 768000.5 are refused,
// and a refused setup leaves the latency of the last accepted one. The accepted latencies are 15
// ms in whole frames, rounded down: 48000 gives 720 and 44100.5 gives 661. Terminate brings it to
// 0, and activating afterwards brings back 720, so the rate outlives terminate.
TEST_F(ProbeSteps, RatesLatencyAndTerminate) {
    const ProbeRun run = probe("latency setup 7999.9 512 setup 8000 512 setup 768000 512 setup 768000.5 512 "
                               "setup 44100.5 256 setup 44100.6 256 setup 48000 512 terminate activate " + kBundle);
    ASSERT_EQ(run.status, 0) << run.out;
    const auto got = lines(run.out);
    const json expected = json::parse(R"([
        {"step":"latency","latency":0},
        {"step":"setup","result":1,"latency":0},
        {"step":"setup","result":0,"latency":120},
        {"step":"setup","result":0,"latency":11520},
        {"step":"setup","result":1,"latency":11520},
        {"step":"setup","result":0,"latency":661},
        {"step":"setup","result":0,"latency":661},
        {"step":"setup","result":0,"latency":720},
        {"step":"terminate","result":0,"latency":0},
        {"step":"activate","result":0,"latency":720}])");
    ASSERT_EQ(got.size(), expected.size()) << run.out;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
}

// Three states go in before the setup: a partial one that is taken, then one without layers and
// one that is not UTF-8, both refused. The text read back afterwards has to carry the first one's
// values, which shows that a refusal changes nothing; setting that text and reading it again has
// to give the same bytes.
TEST_F(ProbeSteps, StatesKeptRefusedAndRoundTripped) {
    write("kept.json", R"({"layers":[{"slot":"C","level":-6,"channels":[1,3]}],"volume":2})");
    write("refused.json", R"({"layers":[]})");
    write("not-utf8.json", "\xff{}");
    const ProbeRun run = probe("state set " + at("kept.json") + " state set " + at("refused.json") + " state set " +
                               at("not-utf8.json") + " setup 48000 512 state get " + at("own.json") + " state set " +
                               at("own.json") + " state get " + at("again.json") + " " + kBundle);
    ASSERT_EQ(run.status, 0) << run.out;
    const auto got = lines(run.out);
    ASSERT_EQ(got.size(), 7u) << run.out;
    const int results[] = {0, 1, 1, 0, 0, 0, 0};
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]["result"], results[i]) << run.out;
    const std::string own = file_text(dir.path() / "own.json");
    // Missing fields are filled in (delay) and whole numbers come back as decimals, -6 as -6.0.
    EXPECT_NE(own.find(R"("channels":[1,3],"delay":0.0,"level":-6.0,)"), std::string::npos) << own.substr(0, 200);
    EXPECT_TRUE(own.ends_with(R"("slot":"C"}],"volume":2.0})")) << own.substr(own.size() - 100);
    EXPECT_EQ(file_text(dir.path() / "again.json"), own);

    // A fresh instance asked for its state builds at 48000 Hz and gives the default sound.
    const ProbeRun fresh = probe("state get " + at("fresh.json") + " latency " + kBundle);
    ASSERT_EQ(fresh.status, 0) << fresh.out;
    EXPECT_EQ(lines(fresh.out)[1]["latency"], 720);
    EXPECT_TRUE(file_text(dir.path() / "fresh.json").starts_with(R"({"base":"default","dynamics":18.0,"layers":[{)"));
}

TEST_F(ProbeSteps, ANoteIsHeardAfterTheLatencyOnEveryBus) {
    korvane_test::MidiTrack track;
    track.note_on(0, 0, 60, 100).note_off(960, 0, 60).end();
    const auto smf = korvane_test::midi_file(0, 480, {track});
    std::ofstream(dir.path() / "note.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(smf.data()), static_cast<std::streamsize>(smf.size()));

    const std::string common = "render --midi " + at("note.mid") + " --rate 48000 --block 512 ";
    const ProbeRun run = probe(common + "-o " + at("stereo.wav") + " " + kBundle);
    ASSERT_EQ(run.status, 0) << run.out;
    const ProbeRun mono = probe(common + "--mono -o " + at("mono.wav") + " " + kBundle);
    ASSERT_EQ(mono.status, 0) << mono.out;

    const auto stereo = wav_samples(dir.path() / "stereo.wav");
    const auto one = wav_samples(dir.path() / "mono.wav");
    ASSERT_EQ(stereo.size(), 2 * one.size());
    ASSERT_GT(one.size(), 48000u);
    // Before the latency only the pre-ringing of the sound's linear-phase filters, some 150 dB
    // down (the exact frame is pinned with test engines in process_test); the note from frame 720.
    for (std::size_t i = 0; i < 720; ++i) {
        // 1e-7 is -140 dB, which leaves 10 dB above the pre-ringing.
        ASSERT_LT(std::fabs(stereo[2 * i]), 1e-7f) << i;
        ASSERT_LT(std::fabs(stereo[2 * i + 1]), 1e-7f) << i;
    }
    // Twenty frames are enough for the left channel to pass 0.1, so a note that came late or faded
    // in slowly would fail.
    float onset = 0.0f;
    for (std::size_t i = 720; i < 740; ++i) onset = std::max(onset, std::fabs(stereo[2 * i]));
    EXPECT_GT(onset, 0.1f);
    double energy = 0.0;
    float peak = 0.0f;
    for (std::size_t i = 720; i < 720 + 4800; ++i) energy += stereo[2 * i] * stereo[2 * i];
    for (std::size_t i = 0; i < one.size(); ++i) {
        peak = std::max({peak, std::fabs(stereo[2 * i]), std::fabs(stereo[2 * i + 1])});
        // The mono bus is the mean of left and right, compared exactly and not within a tolerance.
        ASSERT_EQ(one[i], (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f) << i;
    }
    EXPECT_GT(energy, 1e-3);
    // 0.891 is about -1 dB, 10^(-1/20); both stereo channels count towards the peak.
    EXPECT_LE(peak, 0.891f);
}

// A project keeps a fresh instance's text and plays it back on reopening: the fresh sound must be
// the sound that text describes, note for note (velocities far apart, so a level law applied on
// one side only shows).
TEST_F(ProbeSteps, AFreshInstanceSoundsAsItsOwnKeptText) {
    korvane_test::MidiTrack track;
    track.note_on(0, 0, 60, 30).note_off(480, 0, 60).note_on(480, 0, 64, 120).note_off(960, 0, 64).end();
    const auto smf = korvane_test::midi_file(0, 480, {track});
    std::ofstream(dir.path() / "notes.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(smf.data()), static_cast<std::streamsize>(smf.size()));

    const std::string render = "render --midi " + at("notes.mid") + " --rate 48000 --block 512 -o ";
    // The first process renders and then gives its text; a second one starts from that text and
    // renders the same notes.
    const ProbeRun fresh = probe(render + at("fresh.wav") + " state get " + at("fresh.json") + " " + kBundle);
    ASSERT_EQ(fresh.status, 0) << fresh.out;
    const ProbeRun kept = probe("state set " + at("fresh.json") + " " + render + at("kept.wav") + " " + kBundle);
    ASSERT_EQ(kept.status, 0) << kept.out;
    // A refused text would leave the default sound in place, and the comparison would pass without
    // testing anything.
    ASSERT_EQ(lines(kept.out)[0]["result"], 0) << kept.out;

    const auto a = wav_samples(dir.path() / "fresh.wav");
    const auto b = wav_samples(dir.path() / "kept.wav");
    ASSERT_EQ(a.size(), b.size());
    // Interleaved samples, so 96000 are one second of stereo; the bound keeps two empty files from
    // passing as equal.
    ASSERT_GT(a.size(), 96000u);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "sample " << i;
}

// A kept volume is the level from the first frame on: the same note at -6 dB is the note at 0 dB
// times 10^(-6/20) throughout (a quiet note, which the limiter leaves alone), with no glide in
// from the volume the instrument was made with.
TEST_F(ProbeSteps, AKeptVolumeHoldsFromTheFirstFrame) {
    korvane_test::MidiTrack track;
    track.note_on(0, 0, 60, 40).note_off(960, 0, 60).end();
    const auto smf = korvane_test::midi_file(0, 480, {track});
    std::ofstream(dir.path() / "note.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(smf.data()), static_cast<std::streamsize>(smf.size()));
    // The two states differ in volume alone, so any other difference between the files would break
    // the fixed ratio.
    write("level.json", R"({"layers":[{"slot":"A"}],"volume":0})");
    write("lower.json", R"({"layers":[{"slot":"A"}],"volume":-6})");

    const std::string render = " render --midi " + at("note.mid") + " --rate 48000 --block 512 -o ";
    for (const char* name : {"level", "lower"}) {
        const ProbeRun run = probe("state set " + at(std::string(name) + ".json") + render + at(std::string(name) + ".wav") +
                                   " " + kBundle);
        ASSERT_EQ(run.status, 0) << run.out;
        ASSERT_EQ(lines(run.out)[0]["result"], 0) << run.out;
    }
    const auto level = wav_samples(dir.path() / "level.wav");
    const auto lower = wav_samples(dir.path() / "lower.wav");
    ASSERT_EQ(level.size(), lower.size());
    const double gain = std::pow(10.0, -6.0 / 20.0);
    float peak = 0.0f;
    for (std::size_t i = 0; i < level.size(); ++i) {
        peak = std::max(peak, std::fabs(level[i]));
        // The fixed 1e-6 serves samples near silence, and the second part grows with the level: at
        // 0.1 the allowance is 2e-6.
        ASSERT_NEAR(lower[i], level[i] * gain, 1e-6 + 1e-5 * std::fabs(level[i])) << "sample " << i;
    }
    // Silence would pass the ratio check, so the note has to be heard; the upper bound keeps it
    // clear of levels where the limiter would bend the ratio.
    EXPECT_GT(peak, 0.01f);
    EXPECT_LT(peak, 0.5f);
}

}  // namespace
