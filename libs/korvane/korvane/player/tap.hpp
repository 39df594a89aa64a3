#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "korvane/player/spsc_ring.hpp"

namespace korvane::player {

// A WAV file of stereo 32-bit float samples that grows while it is written: the header's
// lengths are rewritten on request, so the file is a complete WAV file up to the latest refresh
// even when the process is killed. Written in place (not through a temporary file), because it
// must be readable while it grows. Blocking file calls; never on the audio thread.
class WavStream {
public:
    // Creates or truncates `path` and writes a header with empty lengths; the error is the
    // system's text.
    static std::expected<WavStream, std::string> create(const std::filesystem::path& path, std::uint32_t rate);

    WavStream(WavStream&& other) noexcept;
    WavStream& operator=(WavStream&&) = delete;
    WavStream(const WavStream&) = delete;
    ~WavStream();

    // Appends interleaved samples (left, right); buffered. Samples past the 4 GiB a WAV file can
    // hold are dropped.
    void write(std::span<const float> samples) noexcept;
    // Writes the buffered samples and the header's lengths; errors are ignored.
    void refresh() noexcept;

    std::uint64_t samples_written() const noexcept { return data_bytes_ / 4; }

private:
    WavStream(int fd, std::uint32_t rate) noexcept;
    void flush() noexcept;

    int fd_;
    std::uint32_t rate_;
    std::uint64_t data_bytes_ = 0;   // accepted so far, buffered included
    std::uint64_t header_size_ = 0;
    std::vector<std::byte> buffer_;
};

// The output tap: a copy of everything the output device is given, written to a WAV file by a
// thread of its own. The output fill pushes into `ring()` (never waiting: what does not fit is
// dropped); the writer takes everything there and refreshes the header every second.
//
// Dropping the handle stops the writer, which first drains the ring and finishes the file, and
// joins it. The player drops it after its output, so the file ends with the last buffer the
// device was given.
class Tap {
public:
    // Room for 4 s of stereo at `rate`.
    static std::size_t ring_room(double rate) noexcept;

    Tap(WavStream file, double rate);
    ~Tap();
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;

    // The producer end, for the output fill.
    const std::shared_ptr<SpscRing<float>>& ring() const noexcept { return ring_; }

private:
    std::shared_ptr<SpscRing<float>> ring_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

// The writer thread's body: runs until `stop` is up and `ring` is empty, then finishes `file`.
void tap_writer(WavStream file, SpscRing<float>& ring, const std::atomic<bool>& stop) noexcept;

}  // namespace korvane::player
