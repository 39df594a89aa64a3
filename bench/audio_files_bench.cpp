// The audio file writers and readers on takes of music-like content: write_flac against the
// reference encoder at the same level and FLAC decoding against the reference decoder (CPU seconds
// of each on the same five minutes, side by side, with their ratio), WAV writing throughput and
// WAV decoding, whole and in pieces.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>

#include "korvane/files/write_audio.hpp"
#include "korvane/files/write_flac.hpp"
#include "korvane_base/splitmix.hpp"
#include "korvane_core/audio/decode.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::Format;
namespace fs = std::filesystem;

// Plucked notes: a few decaying partials per note, a new note every quarter second on each side,
// over a little noise floor, peaking around -6 dBFS.
korvane_core::render::Rendered music(double seconds, std::uint32_t rate) {
    korvane_core::render::Rendered take;
    take.rate = rate;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    take.left.resize(frames);
    take.right.resize(frames);
    korvane_base::SplitMix64 rng(60);
    const std::size_t note = rate / 4;
    for (std::size_t start = 0; start < frames; start += note) {
        const double f0 = 82.4 * std::pow(2.0, static_cast<double>(rng.next() % 36) / 12.0);
        const double pan = rng.uniform();
        for (std::size_t i = 0; i < std::min<std::size_t>(frames - start, 2 * note); ++i) {
            const double t = static_cast<double>(i) / rate;
            double s = 0;
            for (int h = 1; h <= 6; ++h) s += std::sin(2 * M_PI * f0 * h * t) * std::exp(-t * (2.0 + h)) / h;
            take.left[start + i] += static_cast<float>(0.25 * s * (1 - pan));
            take.right[start + i] += static_cast<float>(0.25 * s * pan);
        }
    }
    for (std::size_t i = 0; i < frames; ++i) {
        take.left[i] += static_cast<float>(1e-4 * (rng.uniform() - 0.5));
        take.right[i] += static_cast<float>(1e-4 * (rng.uniform() - 0.5));
    }
    return take;
}

// The five-minute take, made once: its sines cost more than any file step measured here.
const korvane_core::render::Rendered& five_minutes() {
    static const auto take = music(300, 48000);
    return take;
}

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double children_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// 300 s at 48 kHz, 24 bits: our writer, then `flac -5` on the same integers as raw input.
void BM_WriteFlacAgainstReference(benchmark::State& state) {
    korvane_test::TempFolder folder("flac-bench");
    const auto& take = five_minutes();
    const auto raw = folder.path() / "take.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        for (std::size_t i = 0; i < take.left.size(); ++i) {
            for (float x : {take.left[i], take.right[i]}) {
                const auto v = static_cast<std::int32_t>(std::round(std::clamp(x, -1.0f, 1.0f) * 8388607.0f));
                const char b[3] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                                   static_cast<char>((v >> 16) & 0xFF)};
                out.write(b, 3);
            }
        }
    }
    const std::string reference = "flac -5 -s -f --force-raw-format --endian=little --sign=signed --channels=2 "
                                  "--bps=24 --sample-rate=48000 -b 4096 -o '" +
                                  (folder.path() / "reference.flac").string() + "' '" + raw.string() + "'";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double c0 = process_cpu_seconds();
        if (!korvane::write_flac(folder.path() / "ours.flac", take, 24)) state.SkipWithError("write_flac failed");
        ours += process_cpu_seconds() - c0;
        const double r0 = children_cpu_seconds();
        if (std::system(reference.c_str()) != 0) state.SkipWithError("flac -5 failed");
        theirs += children_cpu_seconds() - r0;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_cpu_s"] = ours / n;
    state.counters["flac5_cpu_s"] = theirs / n;
    state.counters["ratio"] = ours / theirs;
    state.counters["ours_bytes"] = static_cast<double>(fs::file_size(folder.path() / "ours.flac"));
    state.counters["flac5_bytes"] = static_cast<double>(fs::file_size(folder.path() / "reference.flac"));
}
BENCHMARK(BM_WriteFlacAgainstReference)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_WriteWav(benchmark::State& state) {
    korvane_test::TempFolder folder("wav-bench");
    const auto take = music(60, 48000);
    const auto format = static_cast<Format>(state.range(0));
    for (auto _ : state) {
        if (!korvane::write_audio(folder.path() / "take.wav", take, format)) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * take.left.size() * 2 * 4));
    state.SetLabel(format == Format::s24 ? "s24, 60 s" : "s16, 60 s");
}
BENCHMARK(BM_WriteWav)->Arg(static_cast<int>(Format::s24))->Arg(static_cast<int>(Format::s16))->Unit(benchmark::kMillisecond);

// Our decoder (file read included), then `flac -d` (which also checks the MD5 and writes a WAV
// file) on the same five-minute file.
void BM_DecodeFlacAgainstReference(benchmark::State& state) {
    korvane_test::TempFolder folder("flac-decode-bench");
    const auto path = folder.path() / "take.flac";
    if (!korvane::write_flac(path, five_minutes(), 24)) state.SkipWithError("write failed");
    const std::string reference =
        "flac -d -s -f -o '" + (folder.path() / "reference.wav").string() + "' '" + path.string() + "'";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double c0 = process_cpu_seconds();
        auto r = korvane_core::audio::decode(path);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r->samples.data());
        ours += process_cpu_seconds() - c0;
        const double r0 = children_cpu_seconds();
        if (std::system(reference.c_str()) != 0) state.SkipWithError("flac -d failed");
        theirs += children_cpu_seconds() - r0;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_cpu_s"] = ours / n;
    state.counters["flac_d_cpu_s"] = theirs / n;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_DecodeFlacAgainstReference)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Decode(benchmark::State& state) {
    korvane_test::TempFolder folder("decode-bench");
    const bool flac = state.range(0) != 0;
    const auto path = folder.path() / (flac ? "take.flac" : "take.wav");
    if (!korvane::write_audio(path, five_minutes(), Format::s24)) state.SkipWithError("write failed");
    for (auto _ : state) {
        auto r = korvane_core::audio::decode(path);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r->samples.data());
    }
    state.SetLabel(flac ? "FLAC, 5 min, 24 bits" : "WAV, 5 min, 24 bits");
}
BENCHMARK(BM_Decode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same files read in pieces into a sink that keeps nothing, as the loudness command reads
// them: the cost of reading and converting alone, in memory that does not grow with the file.
void BM_DecodeInPieces(benchmark::State& state) {
    struct Sum final : korvane_core::audio::Sink {
        double sum = 0;
        std::optional<std::string> begin(const korvane_core::audio::Stated&) override { return std::nullopt; }
        std::optional<std::string> take(std::span<const float> stereo) override {
            for (float v : stereo) sum += v;
            return std::nullopt;
        }
    };
    korvane_test::TempFolder folder("decode-pieces-bench");
    const bool flac = state.range(0) != 0;
    const auto path = folder.path() / (flac ? "take.flac" : "take.wav");
    if (!korvane::write_audio(path, five_minutes(), Format::s24)) state.SkipWithError("write failed");
    for (auto _ : state) {
        Sum sink;
        if (auto r = korvane_core::audio::decode_into(path, sink); !r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(sink.sum);
    }
    state.SetLabel(flac ? "FLAC, 5 min, 24 bits" : "WAV, 5 min, 24 bits");
}
BENCHMARK(BM_DecodeInPieces)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
