/*
 * Opens a sound device for exclusive use and feeds it from a render thread, which pulls float
 * stereo from the player's fill, converts it and writes one period at a time. `start` launches
 * that thread, and the first open decides the one answer it gives; after a good start the thread
 * alternates between `play` and a paced loop that keeps pulling audio while it retries the device.
 * The stop flag and the reopen count are shared between the thread and the `Exclusive` handle,
 * whose destructor raises the flag and joins.
 */
#include "korvane/exclusive_out/exclusive.hpp"

#include <cerrno>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "korvane/exclusive_out/convert.hpp"
#include "korvane/player/spawn.hpp"
#include "platform/thread.hpp"

namespace korvane::exclusive_out {

namespace {

using Clock = std::chrono::steady_clock;
using platform::audio::HwError;
using platform::audio::HwPcm;

// The longest wait for one period; a wait that fails counts as a lost device. It also bounds how
// late `play` sees the stop flag.
constexpr int WAIT_MS = 500;
constexpr auto LOST_STEP = std::chrono::milliseconds(10);
constexpr auto RETRY_AFTER = std::chrono::milliseconds(500);
// The first wake-ups of a stream settle the device and are never judged late.
constexpr std::uint64_t UNJUDGED_WAKES = 21;

// Indexed by the format code, so the order must match the cases of `convert`. Codes 2 and 3 differ
// only in packing and read the same.
constexpr const char* FORMAT_NAMES[] = {"32-bit float", "32 bits", "24 bits", "24 bits", "16 bits, dithered"};

std::string error_text(const std::string& name, const HwError& e) {
    if (e.code == EBUSY) return fmt::format("{}: in use by another program in exclusive mode", name);
    if (e.code == EACCES || e.code == EPERM) return fmt::format("{}: this user may not open the device (its permissions)", name);
    return fmt::format("{}: exclusive mode failed ({})", name, e.text);
}

}  // namespace

std::expected<std::string, std::string> default_device() {
    auto device = platform::audio::hw_api()->default_device();
    if (!device) return std::unexpected(std::string("no audio output device"));
    return *device;
}

std::string device_name(const std::string& device) { return platform::audio::hw_api()->device_name(device); }

// Three outcomes: an error when the device could not be asked, an empty optional when it takes no
// format at this rate, else the format code.
std::expected<std::optional<int>, HwError> finest(const std::string& device, std::uint32_t rate) {
    return platform::audio::hw_api()->finest(device, rate);
}

// The name is fetched first so that each error can carry it. The period is read before the device
// handle is moved into the result, since the moved-from pointer is null.
std::expected<Stream, std::string> open_device(const std::string& device, std::uint32_t rate) {
    const std::string name = device_name(device);
    const auto code = finest(device, rate);
    if (!code) return std::unexpected(error_text(name, code.error()));
    if (!*code) return std::unexpected(fmt::format("{}: does not take {} Hz in exclusive mode", name, rate));
    auto pcm = platform::audio::hw_api()->open(device, **code, rate);
    if (!pcm) return std::unexpected(error_text(name, pcm.error()));
    const auto frames = static_cast<std::uint32_t>((*pcm)->period_frames());
    return Stream{std::move(*pcm), frames, **code, name};
}

std::expected<Stream, std::string> open(std::uint32_t rate) {
    const auto device = default_device();
    if (!device) return std::unexpected(device.error());
    return open_device(*device, rate);
}

// Rounds to whole milliseconds: 512 frames at 44100 Hz are 11.6 ms, shown as 12. `rate` must not
// be 0, and the code must index the table of names.
std::string describe(const Stream& stream, std::uint32_t rate) {
    const auto ms = static_cast<std::uint64_t>(std::llround(stream.buffer_frames * 1000.0 / rate));
    return fmt::format("{} (exclusive: {} ms at a time, {})", stream.name, ms, FORMAT_NAMES[stream.code]);
}

std::expected<double, std::string> rate() {
    std::promise<std::expected<double, std::string>> answer;
    auto got = answer.get_future();
    // The thread borrows `answer` by reference, so it must be joined before this function returns.
    // Each path sets the answer once and leaves; a second set would throw.
    auto probe = player::spawn([&answer] {
        const auto device = default_device();
        if (!device) {
            answer.set_value(std::unexpected(device.error()));
            return;
        }
        const std::string name = device_name(*device);
        // A rate the device does not take moves on to the next one, but a failure to ask ends the
        // search at once.
        for (const std::uint32_t r : {48000u, 44100u, 96000u}) {
            const auto code = finest(*device, r);
            if (!code) {
                answer.set_value(std::unexpected(error_text(name, code.error())));
                return;
            }
            if (*code) {
                answer.set_value(static_cast<double>(r));
                return;
            }
        }
        answer.set_value(std::unexpected(fmt::format("{}: no stereo format taken in exclusive mode", name)));
    });
    probe.join();
    try {
        return got.get();
    } catch (const std::future_error&) {
        return std::unexpected(std::string("the sound output could not be asked"));
    }
}

Exclusive::Exclusive(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<std::uint64_t>> reopens,
                     std::thread thread) noexcept
    : stop_(std::move(stop)), reopens_(std::move(reopens)), thread_(std::move(thread)) {}

// A moved-from handle has no thread and a null `stop_`, so the test must come before the flag is
// touched.
Exclusive::~Exclusive() {
    if (!thread_.joinable()) return;
    stop_->store(true, std::memory_order_release);
    thread_.join();
}

namespace {

// Plays one open stream until it is lost (false) or the stop flag is raised (true). The
// buffers are sized here, once per stream; the period loop allocates nothing.
bool play(Stream& stream, std::uint32_t rate, player::OutputFill& fill, const LateWake& late, Dither& dither,
          const std::atomic<bool>& stop) {
    const std::size_t frames = stream.buffer_frames;
    // Two channels: a period of 480 frames needs 960 floats.
    std::vector<float> samples(2 * frames, 0.0f);
    std::vector<std::byte> bytes(2 * frames * platform::audio::hw_bytes_per_sample(stream.code), std::byte{0});
    // The pre-roll: one buffer (two periods) of silence, then start.
    for (int i = 0; i < 2; ++i) {
        if (stream.pcm->write(bytes) == HwPcm::Write::Lost) return false;
    }
    if (!stream.pcm->start()) return false;
    // Two periods, the whole buffer: 480 frames at 48000 Hz make a wake-up late after 20 ms.
    const auto late_after = std::chrono::duration<double>(2.0 * static_cast<double>(frames) / rate);
    std::uint64_t wakes = 0;
    auto previous = Clock::now();
    while (!stop.load(std::memory_order_acquire)) {
        if (!stream.pcm->wait(WAIT_MS)) return false;
        const auto now = Clock::now();
        // `wakes` counts finished periods, so the 22nd wake-up is the first one judged. The gap
        // runs from wake to wake and so includes the previous fill, conversion and write.
        if (wakes >= UNJUDGED_WAKES && now - previous > late_after) late();
        fill(samples, 2);
        convert(stream.code, samples, bytes, dither);
        const auto written = stream.pcm->write(bytes);
        if (written == HwPcm::Write::Lost) return false;
        // An underrun is reported even during the unjudged wake-ups, and playing goes on; only a
        // loss ends the stream.
        if (written == HwPcm::Write::Underrun) late();
        ++wakes;
        previous = now;
    }
    return true;
}

}  // namespace

// Returns without waiting for the device; the caller learns the outcome through `result`. If the
// first open fails the thread ends by itself, with no retry, and the handle still joins it.
Exclusive start(std::string device, std::uint32_t rate, std::unique_ptr<player::OutputFill> fill, LateWake late,
                std::promise<Started> result) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto reopens = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto body = [device = std::move(device), rate, fill = std::move(fill), late = std::move(late),
                 result = std::move(result), stop, reopens]() mutable {
        platform::thread::set_name("exclusive out");
        platform::thread::raise(platform::thread::Priority::Audio);
        // With no device named, the default is looked up at each attempt, so a reopen may land on
        // another card.
        const auto opening = [&] { return device.empty() ? open(rate) : open_device(device, rate); };
        auto opened = opening();
        if (!opened) {
            result.set_value(std::unexpected(opened.error()));
            return;
        }
        // Must come before the stream is moved from, as the description needs its name.
        result.set_value(describe(*opened, rate));
        std::optional<Stream> stream(std::move(*opened));
        // Lives outside `play` so the noise carries on across reopens instead of starting over.
        Dither dither;
        // While lost, 10 ms of audio leave every 10 ms so the player's clock runs on.
        std::vector<float> lost(static_cast<std::size_t>(rate / 50) & ~std::size_t{1}, 0.0f);
        auto last_attempt = Clock::now();
        while (!stop->load(std::memory_order_acquire)) {
            if (stream) {
                // True means the stop flag is up, and the `continue` below lets the loop condition
                // end the thread.
                if (!play(*stream, rate, *fill, late, dither, *stop)) {
                    // Lets go of the lost device before any attempt to open it again.
                    stream.reset();
                    last_attempt = Clock::now();
                }
                continue;
            }
            (*fill)(lost, 2);
            // Paces the fills: at 48000 Hz each one takes 960 floats, 480 frames. Without the
            // sleep the player's clock would race ahead.
            std::this_thread::sleep_for(LOST_STEP);
            if (Clock::now() - last_attempt > RETRY_AFTER) {
                // A failed retry is dropped silently, since `result` has already been set.
                if (auto again = opening()) {
                    stream.emplace(std::move(*again));
                    // Relaxed is enough for a plain counter that publishes no other data.
                    reopens->fetch_add(1, std::memory_order_relaxed);
                }
                // Taken after the attempt, so a slow open does not eat into the pause before the
                // next one.
                last_attempt = Clock::now();
            }
        }
        stream.reset();
    };
    return Exclusive(stop, reopens, player::spawn(std::move(body)));
}

}  // namespace korvane::exclusive_out
