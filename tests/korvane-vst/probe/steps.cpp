/*
 * Carries out a list of words as steps on one plug-in instance. run_steps gets the processor
 * interface from the component and takes the words from left to right, stopping at the first step
 * it cannot carry out; result codes from the instrument go into the step's JSON line and do not
 * stop the run. The instance lives through the whole list, so a step works on what the earlier
 * ones left: a state set before a render is heard in it. A render reads its inputs into sorted
 * lists first, then feeds them to the processor block by block.
 */
#include "probe/steps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "probe/smf.hpp"
#include "stream_fakes.hpp"

namespace probe {
namespace {

namespace v = korvane_vst::vst3;
using korvane_vst::testing::EventList;
using korvane_vst::testing::MemoryStream;
using korvane_vst::testing::OutputBlock;
using korvane_vst::testing::ParamChanges;
using korvane_vst::testing::ParamQueue;
using nlohmann::json;

bool fail(const std::string& sentence) {
    std::fprintf(stderr, "error: %s\n", sentence.c_str());
    return false;
}

// Flushed line by line, so that a reader on a pipe has the finished steps even if a later one ends
// the process.
void say(const json& line) {
    std::puts(line.dump().c_str());
    std::fflush(stdout);
}

// A successful query hands over a reference, which the caller has to release; iid must be that of
// I, since the pointer arrives as void* and the cast cannot check it.
template <class I>
I* ask(v::FUnknown* from, const v::Uid& iid) {
    void* obj = nullptr;
    if (from->queryInterface(iid.bytes, &obj) != v::kResultOk || obj == nullptr) return nullptr;
    return static_cast<I*>(obj);
}

// The whole text has to be a number: "512x" stops at the x and gives nothing. Empty text needs its
// own test, because there the end is the terminator at once.
std::optional<double> number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') return std::nullopt;
    return value;
}

// Writes the numbers as they lie in memory, which gives the little-endian fields of a WAV on a
// little-endian machine. The header is 44 bytes, and the RIFF size counts what follows its own
// first 8, hence 36 plus the samples.
bool write_wav(const std::string& path, const std::vector<float>& interleaved, int channels, std::uint32_t rate) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t x) { out.write(reinterpret_cast<const char*>(&x), 4); };
    auto u16 = [&](std::uint16_t x) { out.write(reinterpret_cast<const char*>(&x), 2); };
    const auto bytes = static_cast<std::uint32_t>(interleaved.size() * sizeof(float));
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(static_cast<std::uint16_t>(channels));
    u32(rate);
    u32(rate * static_cast<std::uint32_t>(channels) * 4);
    u16(static_cast<std::uint16_t>(channels * 4));
    u16(32);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(interleaved.data()), bytes);
    return static_cast<bool>(out);
}

// A parameter value at a frame counted from the start of the render, turned into an offset within
// a block only when it is sent.
struct Point {
    std::uint64_t frame;
    v::ParamID id;
    double value;
};

bool render(v::IComponent& component, v::IAudioProcessor& processor, std::span<const std::string> args) {
    std::optional<std::string> midi, output, points_file;
    std::optional<double> rate, block;
    bool mono = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--mono") {
            mono = true;
        } else if (a == "--midi" && has_value) {
            midi = args[++i];
        } else if (a == "--rate" && has_value) {
            rate = number(args[++i]);
        } else if (a == "--block" && has_value) {
            block = number(args[++i]);
        } else if (a == "--points" && has_value) {
            points_file = args[++i];
        } else if (a == "-o" && has_value) {
            output = args[++i];
        } else {
            return fail("render does not take " + a);
        }
    }
    // !(rate > 0) also refuses a rate that is not a number.
    if (!midi || !output || !rate || !block || *block < 1 || *block > 1 << 20 || !(*rate > 0)) {
        return fail("render needs --midi FILE --rate HZ --block FRAMES -o OUT");
    }
    auto events = read_smf(*midi);
    if (!events) return fail(events.error());
    std::vector<Point> points;
    if (points_file) {
        std::ifstream in(*points_file);
        // Parsed without exceptions: a missing or broken file gives a discarded value, which is no
        // array and so ends in the error below.
        const json list = json::parse(in, nullptr, false);
        if (!list.is_array()) return fail("the points file " + *points_file + " is not a JSON list");
        for (const auto& p : list) {
            points.push_back({p.value("frame", std::uint64_t{0}), p.value("id", v::ParamID{0}), p.value("value", 0.0)});
        }
    }
    // The controllers a host maps onto the instrument's parameters.
    for (const MidiEvent& e : *events) {
        if (e.status != 0xB0) continue;
        const auto frame = static_cast<std::uint64_t>(std::llround(e.seconds * *rate));
        // Controller 64 keeps its depth (127 becomes 1.0, 64 about 0.504); the two below count as
        // 1.0 whatever their value.
        if (e.data1 == 64) points.push_back({frame, 0, e.data2 / 127.0});
        if (e.data1 == 120) points.push_back({frame, 1, 1.0});
        if (e.data1 == 123) points.push_back({frame, 2, 1.0});
    }
    // Stable, so that at an equal frame the entries of the points file stay ahead of the
    // controllers added after them.
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.frame < b.frame; });

    const auto n = static_cast<v::int32>(*block);
    // The setup comes before activation, and the latency is asked after both because it depends on
    // the rate that was set.
    v::ProcessSetup setup{0, v::kSample32, n, *rate};
    const v::tresult set = processor.setupProcessing(&setup);
    const v::tresult active = component.setActive(true);
    processor.setProcessing(true);
    const std::uint32_t latency = processor.getLatencySamples();

    std::uint64_t last = 0;
    for (const MidiEvent& e : *events) last = std::max<std::uint64_t>(last, std::llround(e.seconds * *rate));
    for (const Point& p : points) last = std::max(last, p.frame);
    // At 48000 Hz with the last event at frame 48000 and a latency of 720 this is 144720; calls of
    // 512 frames round it up to 283 calls, 144896 frames.
    const std::uint64_t total = last + latency + static_cast<std::uint64_t>(2 * *rate);

    const int channels = mono ? 1 : 2;
    std::vector<float> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n)), out;
    out.reserve(static_cast<std::size_t>(total) * static_cast<std::size_t>(channels));
    std::size_t next_event = 0, next_point = 0;
    for (std::uint64_t start = 0; start < total; start += static_cast<std::uint64_t>(n)) {
        const std::uint64_t end = start + static_cast<std::uint64_t>(n);
        EventList list;
        // Both cursors only move forward through sorted lists, so a call takes what falls before
        // its end and leaves the rest for later calls.
        for (; next_event < events->size(); ++next_event) {
            const MidiEvent& e = (*events)[next_event];
            const auto frame = static_cast<std::uint64_t>(std::llround(e.seconds * *rate));
            if (frame >= end) break;
            // Frame 1000 in calls of 512 lands in the second one, at offset 1000 - 512 = 488.
            const auto offset = static_cast<v::int32>(frame - std::min(frame, start));
            if (e.status == 0x90 && e.data2 > 0) {
                list.note(true, offset, e.data1, e.data2 / 127.0f, e.channel);
            } else if (e.status == 0x80 || e.status == 0x90) {
                // A note-on with velocity 0 is a note-off by MIDI custom; controllers match
                // neither branch, having gone into the points.
                list.note(false, offset, e.data1, 0.0f, e.channel);
            }
        }
        ParamChanges changes;
        for (; next_point < points.size() && points[next_point].frame < end; ++next_point) {
            const Point& p = points[next_point];
            const auto offset = static_cast<v::int32>(p.frame - std::min(p.frame, start));
            changes.queues.emplace_back(p.id, std::vector<std::pair<v::int32, double>>{{offset, p.value}});
        }
        float* buffers[] = {left.data(), right.data()};
        OutputBlock call(buffers, channels, n, &list, &changes);
        processor.process(&call.data);
        for (v::int32 i = 0; i < n; ++i) {
            out.push_back(left[static_cast<std::size_t>(i)]);
            if (!mono) out.push_back(right[static_cast<std::size_t>(i)]);
        }
    }
    processor.setProcessing(false);
    const auto whole_rate = static_cast<std::uint32_t>(std::llround(*rate));
    if (!write_wav(*output, out, channels, whole_rate)) return fail("the file " + *output + " could not be written");
    say({{"step", "render"}, {"setup", set}, {"active", active}, {"latency", latency},
         {"frames", out.size() / static_cast<std::size_t>(channels)}, {"channels", channels}});
    return true;
}

}  // namespace

bool run_steps(v::IComponent& component, std::span<const std::string> words) {
    auto* processor = ask<v::IAudioProcessor>(&component, v::iid_IAudioProcessor);
    if (processor == nullptr) return fail("the component is not an audio processor");
    // A failed step clears ok and leaves the loop instead of returning, so that the processor
    // reference is released on the way out.
    bool ok = true;
    std::size_t i = 0;
    while (ok && i < words.size()) {
        const std::string& word = words[i];
        const std::size_t left = words.size() - i - 1;
        if (word == "setup" && left >= 2) {
            const auto rate = number(words[i + 1]);
            const auto block = number(words[i + 2]);
            if (!rate || !block) {
                ok = fail("setup needs RATE BLOCK");
                break;
            }
            v::ProcessSetup setup{0, v::kSample32, static_cast<v::int32>(*block), *rate};
            const v::tresult result = processor->setupProcessing(&setup);
            say({{"step", "setup"}, {"result", result}, {"latency", processor->getLatencySamples()}});
            i += 3;
        } else if (word == "activate" || word == "terminate" || word == "latency") {
            json line = {{"step", word}};
            if (word == "activate") line["result"] = component.setActive(true);
            if (word == "terminate") line["result"] = component.terminate();
            // Asked after the action, so that the line shows its effect.
            line["latency"] = processor->getLatencySamples();
            say(line);
            i += 1;
        } else if (word == "state" && left >= 2 && (words[i + 1] == "get" || words[i + 1] == "set")) {
            const std::string& file = words[i + 2];
            if (words[i + 1] == "get") {
                MemoryStream stream;
                const v::tresult result = component.getState(&stream);
                std::ofstream out(file, std::ios::binary);
                out << stream.bytes;
                if (!out) ok = fail("the file " + file + " could not be written");
                say({{"step", "state get"}, {"result", result}, {"bytes", stream.bytes.size()}});
            } else {
                std::ifstream in(file, std::ios::binary);
                if (!in) {
                    ok = fail("the file " + file + " could not be read");
                    break;
                }
                MemoryStream stream{std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
                say({{"step", "state set"}, {"result", component.setState(&stream)}});
            }
            i += 3;
        } else if (word == "render") {
            // A file named just like a step's word would end the render here; with a path in
            // front, as in ./state, it does not.
            std::size_t end = i + 1;
            // The render's own words run to the next step's word.
            while (end < words.size() && words[end] != "setup" && words[end] != "state" && words[end] != "activate" &&
                   words[end] != "terminate" && words[end] != "latency" && words[end] != "render") {
                ++end;
            }
            ok = render(component, *processor, words.subspan(i + 1, end - i - 1));
            i = end;
        } else {
            ok = fail("unknown step " + word);
        }
    }
    processor->release();
    return ok;
}

}  // namespace probe
