/*
 * Times two steps of making a video: rendering the sound of a one-minute song, and moving the
 * index of a 500 MB MP4 file ahead of its media data. The sound benchmark passes in an engine that
 * only copies noise, so the engine adds little to the time. The index benchmark writes its source
 * file box by box, then reports throughput and the growth of peak memory. Both prepare their input
 * before the timed loop and leave the loop at the first error.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "korvane/video/make/sound.hpp"
#include "korvane/video/mp4/index_first.hpp"
#include "korvane_core/stream/engine.hpp"
#include "support/midi_writer.hpp"
#include "support/noise.hpp"

namespace {

// An engine whose rendering costs a copy: it plays back a few seconds of noise over and over,
// so the time measured is the video sound's own (collecting, fitting, fading, levelling,
// dithering).
class Playback : public korvane_core::stream::Engine {
public:
    explicit Playback(const std::vector<float>& noise) : noise_(noise) {}
    void event(std::size_t, korvane_core::midi::EventKind) noexcept override {}
    void process(std::span<float> l, std::span<float> r) noexcept override {
        const std::size_t n = korvane_core::stream::BLOCK_FRAMES;
        // Wraps before a block would run past the end, so the noise must hold at least one block.
        // If a block were 512 frames, 192000 samples would give 375 blocks before the position
        // returns to 0.
        if (at_ + n > noise_.size()) at_ = 0;
        std::copy_n(noise_.begin() + static_cast<std::ptrdiff_t>(at_), n, l.begin());
        // The right channel reads the same noise backwards from its end, so the channels differ
        // without a second buffer.
        std::copy_n(noise_.rbegin() + static_cast<std::ptrdiff_t>(at_), n, r.begin());
        at_ += n;
    }
    bool idle() noexcept override { return false; }
    std::size_t active_voices() noexcept override { return 1; }

private:
    // Held by reference, so the vector must outlive the engine; the benchmark declares it outside
    // its loop.
    const std::vector<float>& noise_;
    std::size_t at_ = 0;
};

void BM_VideoSoundPerMinute(benchmark::State& state) {
    std::vector<float> noise = korvane_test::noise(48000 * 4, 3);
    for (auto& v : noise) v *= 0.3f;
    korvane_test::MidiTrack t;
    t.note_on(0, 0, 60, 100).note_off(960 * 60, 0, 60).end();  // one minute at 960 ticks a second
    const auto midi = korvane_test::midi_file(0, 480, {t});
    for (auto _ : state) {
        korvane::video::make::Progress progress;
        auto made = korvane::video::make::sound(
            [&](double) -> std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> {
                // A new engine starts at the first sample, so no iteration depends on where an
                // earlier one stopped.
                return std::make_unique<Playback>(noise);
            },
            midi, std::nullopt, 60.0, progress);
        if (!made) {
            state.SkipWithError(made.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(made);
    }
    state.SetLabel("one minute of 48 kHz stereo");
}
BENCHMARK(BM_VideoSoundPerMinute)->Unit(benchmark::kMillisecond);

// Appends the highest byte first, the order MP4 boxes use: 16 becomes 0, 0, 0, 16.
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// Linux gives this peak in KiB and it never falls, so the difference of two calls shows only
// growth beyond the earlier peak.
long peak_rss_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A 500 MB file as an encoder leaves it: a header box, the media data, then a small index
// with one chunk table. The media data is a hole in the file (its bytes read as zeros), which
// measures the copy rather than the disk.
void BM_IndexFirst500MB(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path();
    const fs::path src = dir / ("korvane_bench_" + std::to_string(::getpid()) + ".mp4");
    const fs::path dst = dir / ("korvane_bench_" + std::to_string(::getpid()) + "_moved.mp4");
    constexpr std::uint64_t media = 500'000'000;
    std::vector<std::uint8_t> head;
    put32(head, 16);
    head.insert(head.end(), {'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0});
    // The size counts the box's own 8-byte header, so the media box runs from byte 16 to 16 +
    // media, where the index is written.
    put32(head, static_cast<std::uint32_t>(media));
    head.insert(head.end(), {'m', 'd', 'a', 't'});
    std::vector<std::uint8_t> index;
    std::vector<std::uint8_t> stco;
    put32(stco, 0);
    put32(stco, 15000);
    // Offsets count from the start of the file: the first chunk is at 24, just after both headers,
    // and the last at 24 + 14999 * 33000 = 494967024, still inside the media data.
    for (std::uint32_t i = 0; i < 15000; ++i) put32(stco, 24 + i * 33000);
    auto box = [](const char* type, const std::vector<std::uint8_t>& payload) {
        std::vector<std::uint8_t> b;
        put32(b, static_cast<std::uint32_t>(payload.size() + 8));
        // Copies exactly four characters, leaving out the terminating zero.
        b.insert(b.end(), type, type + 4);
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    };
    index = box("moov", box("trak", box("mdia", box("minf", box("stbl", box("stco", stco))))));
    {
        const int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A short write counts as a failure too. Writing the index at its far offset is what
        // leaves the hole.
        const bool ok = fd >= 0 && ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                        ::pwrite(fd, index.data(), index.size(), static_cast<off_t>(16 + media)) ==
                            static_cast<ssize_t>(index.size());
        if (fd >= 0) ::close(fd);
        if (!ok) {
            state.SkipWithError("cannot write the source file");
            return;
        }
    }
    const long rss_before = peak_rss_kib();
    for (auto _ : state) {
        if (auto r = korvane::video::mp4::index_first(src, dst); !r) {
            state.SkipWithError(r.error().c_str());
            break;
        }
    }
    // Needs the source's size, so it comes before the files are removed.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(src)));
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak_rss_kib() - rss_before);
    fs::remove(src);
    fs::remove(dst);
}
BENCHMARK(BM_IndexFirst500MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
