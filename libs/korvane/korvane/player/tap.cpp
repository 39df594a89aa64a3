/*
 * Copies float samples into a growing WAV file on a thread of its own. Samples pushed into the
 * ring are popped in chunks by `tap_writer` and handed to `WavStream::write`, which turns them
 * into bytes in a buffer that goes to the file when full. `refresh` rewrites the header at the
 * file's start with the count accepted so far. The `Tap` handle and the thread share the ring and
 * the stop flag; the handle's destructor raises the flag and waits for the thread.
 */
#include "korvane/player/tap.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>

#include "korvane/files/wav_writer.hpp"
#include "korvane/player/spawn.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_base/os_error.hpp"
#include "korvane_base/output_place.hpp"
#include "platform/thread.hpp"

namespace korvane::player {

namespace {

constexpr std::size_t BUFFER = 65536;
// The RIFF lengths are 32-bit; the extensible header's 60 bytes before the data count too.
constexpr std::uint64_t MOST_DATA = std::numeric_limits<std::uint32_t>::max() - 60;

bool write_all(int fd, std::span<const std::byte> bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // The kernel may take fewer bytes than offered: of 100 with 60 taken, the last 40 go round
        // again.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

std::vector<std::byte> stereo_float_header(std::uint32_t rate, std::uint64_t data_bytes) {
    return wav::header(2, rate, Format::f32, static_cast<std::uint32_t>(data_bytes));
}

}  // namespace

std::expected<WavStream, std::string> WavStream::create(const std::filesystem::path& path, std::uint32_t rate) {
    // Reached as every output is: nothing another user planted on the way takes the copy.
    const auto opened = korvane_base::open_output(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!opened) return std::unexpected(korvane_base::os_error_text(opened.error()));
    const int fd = *opened;
    WavStream stream(fd, rate);
    // `flush` runs at 65536 bytes and `clear` keeps the capacity, so `push_back` in the noexcept
    // `write` does not have to allocate.
    stream.buffer_.reserve(BUFFER + 4);
    const auto header = stereo_float_header(rate, 0);
    stream.header_size_ = header.size();
    if (!write_all(fd, header)) return std::unexpected(korvane_base::os_error_text(errno));
    return stream;
}

WavStream::WavStream(int fd, std::uint32_t rate) noexcept : fd_(fd), rate_(rate) {}

// The source is left with descriptor -1, so its destructor closes nothing and the file is closed
// once.
WavStream::WavStream(WavStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      rate_(other.rate_),
      data_bytes_(other.data_bytes_),
      header_size_(other.header_size_),
      buffer_(std::move(other.buffer_)) {}

WavStream::~WavStream() {
    if (fd_ >= 0) ::close(fd_);
}

void WavStream::write(std::span<const float> samples) noexcept {
    for (const float s : samples) {
        // At 4 bytes a sample the last total accepted is 4294967232; the rest of the span is
        // dropped.
        if (data_bytes_ + 4 > MOST_DATA) return;
        const auto word = std::bit_cast<std::uint32_t>(s);
        // Lowest byte first, as WAV wants on any host: 1.0 is 0x3F800000 and is stored as 00 00 80
        // 3F.
        for (int k = 0; k < 4; ++k) buffer_.push_back(static_cast<std::byte>((word >> (8 * k)) & 0xFF));
        data_bytes_ += 4;
        if (buffer_.size() >= BUFFER) flush();
    }
}

void WavStream::flush() noexcept {
    // A failed write loses those samples; the header then still states what was accepted, and
    // a reader takes the samples that are there.
    write_all(fd_, buffer_);
    buffer_.clear();
}

void WavStream::refresh() noexcept {
    // The buffer goes out first so that the header does not count bytes still held here; `pwrite`
    // leaves the file offset alone, so the next flush still appends.
    flush();
    const auto header = stereo_float_header(rate_, data_bytes_);
    ::pwrite(fd_, header.data(), header.size(), 0);
}

std::size_t Tap::ring_room(double rate) noexcept {
    // At 48000 this is 2 × 192000 = 384000 floats; flooring before doubling keeps the count even,
    // in whole left-right pairs.
    return 2 * korvane_base::saturating_cast<std::size_t>(std::floor(4.0 * rate));
}

Tap::Tap(WavStream file, double rate)
    : ring_(std::make_shared<SpscRing<float>>(ring_room(rate))), stop_(std::make_shared<std::atomic<bool>>(false)) {
    thread_ = spawn([file = std::move(file), ring = ring_, stop = stop_]() mutable {
        tap_writer(std::move(file), *ring, *stop);
    });
}

Tap::~Tap() {
    stop_->store(true, std::memory_order_release);
    thread_.join();
}

void tap_writer(WavStream file, SpscRing<float>& ring, const std::atomic<bool>& stop) noexcept {
    platform::thread::set_name("output tap");
    using Clock = std::chrono::steady_clock;
    auto last_header = Clock::now();
    std::array<float, 8192> chunk;
    for (;;) {
        bool took = false;
        while (const std::size_t n = ring.pop(chunk)) {
            file.write(std::span<const float>(chunk).first(n));
            took = true;
        }
        if (!took) {
            // Looked at only after a pass that found the ring empty, so a raised flag does not cut
            // a backlog short.
            if (stop.load(std::memory_order_acquire)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (Clock::now() - last_header >= std::chrono::seconds(1)) {
            file.refresh();
            last_header = Clock::now();
        }
    }
    file.refresh();
}

}  // namespace korvane::player
