// The built bundle loaded by our own small host, vst3-probe, as a separate process: what a host
// reads from the module, through the module's exports only.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

struct ProbeRun {
    int status;
    std::string out;
};

ProbeRun probe(const std::string& args) {
    const std::string command = std::string("'") + VST3_PROBE + "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    std::string out;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    return {pclose(pipe), out};
}

const std::string kBundle = std::string("'") + KORVANE_VST_BUNDLE + "'";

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

}  // namespace
