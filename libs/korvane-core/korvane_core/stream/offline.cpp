#include "korvane_core/stream/offline.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "korvane_base/fatal.hpp"
#include "korvane_base/largest_magnitude.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_core/stream/engine.hpp"

namespace korvane_core::stream {
namespace {

// Whole frames from a product that may be negative, NaN or huge: rounded up, never wrapping.
std::size_t frames_up(double x) { return korvane_base::saturating_cast<std::size_t>(std::ceil(x)); }


// The frame of an event: nearest whole frame, halves away from zero, before the start taken as 0.
std::size_t event_frame(double time, double rate) { return korvane_base::saturating_cast<std::size_t>(std::round(time * rate)); }

// The room reserved for a render is the whole expected length, so that the take is never moved
// while it grows. Room not yet written costs address space, not memory: the C library maps
// blocks of this size afresh, and the system brings a page in only when it is first written.
// Past the longest song the programs take, with its longest tail, the outputs grow like any
// vector.
constexpr double RESERVE_SECONDS = 4.0 * 3600.0 + 180.0;

std::uint16_t held_u16(std::size_t n) { return static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF)); }


// The one render loop; `costs`, when given, receives a record per block.
Channels render_blocks(Engine& engine, std::span<const midi::Event> events, double rate, double tail,
                       std::vector<BlockCost>* costs, const Progress& progress, std::size_t room) {
    const double last = events.empty() ? 0.0 : events.back().time;
    const std::size_t total = render_frames(events, rate, tail);
    const std::size_t last_frame = frames_up(last * rate);

    std::vector<float> left, right;
    const std::size_t reserve = std::min(korvane_base::add_saturating(std::max(total, room), BLOCK_FRAMES),
                                         korvane_base::add_saturating(frames_up(RESERVE_SECONDS * rate), BLOCK_FRAMES));
    left.reserve(reserve);
    right.reserve(reserve);
    if (costs) costs->reserve(costs->size() + reserve / BLOCK_FRAMES + 1);
    const double block_seconds = static_cast<double>(BLOCK_FRAMES) / rate;

    std::array<float, BLOCK_FRAMES> block_left{}, block_right{};
    std::size_t position = 0;
    std::size_t next = 0;
    do {
        const std::size_t block_end = korvane_base::add_saturating(position, BLOCK_FRAMES);
        std::uint16_t note_ons = 0;
        while (next < events.size()) {
            const midi::Event& e = events[next];
            const std::size_t frame = event_frame(e.time, rate);
            if (frame >= block_end) break;
            engine.event_on(frame > position ? frame - position : 0, e.channel, e.kind);
            if (e.kind.tag() == midi::EventKind::Tag::NoteOn) ++note_ons;  // wraps, as the record says
            ++next;
        }
        if (costs) {
            using Clock = std::chrono::steady_clock;
            const Clock::time_point before = Clock::now();
            engine.process(block_left, block_right);
            const Clock::time_point after = Clock::now();
            const double seconds = after > before ? std::chrono::duration<double>(after - before).count() : 0.0;
            costs->push_back(BlockCost{static_cast<float>(seconds / block_seconds), note_ons, held_u16(engine.active_voices())});
        } else {
            engine.process(block_left, block_right);
        }
        left.insert(left.end(), block_left.begin(), block_left.end());
        right.insert(right.end(), block_right.begin(), block_right.end());
        position = block_end;

        if (next == events.size() && position > last_frame && engine.idle()) break;
        const double done =
            std::min(static_cast<double>(position) / static_cast<double>(std::max<std::size_t>(last_frame, 1)), 1.0);
        if (progress && !progress(done)) break;
    } while (position < total);

    if (left.size() > total) {
        left.resize(total);
        right.resize(total);
    }
    return {std::move(left), std::move(right)};
}

}  // namespace

std::size_t render_frames(std::span<const midi::Event> events, double rate, double tail) {
    const double last = events.empty() ? 0.0 : events.back().time;
    return korvane_base::add_saturating(frames_up((last + tail) * rate), std::size_t{1});
}

Channels render_offline_watched(Engine& engine, std::span<const midi::Event> events, double rate, double tail,
                                const Progress& progress, std::size_t room) {
    return render_blocks(engine, events, rate, tail, nullptr, progress, room);
}

Channels render_offline_timed(Engine& engine, std::span<const midi::Event> events, double rate, double tail,
                              std::vector<BlockCost>* costs, const Progress& progress) {
    return render_blocks(engine, events, rate, tail, costs, progress, 0);
}

render::Rendered package(std::vector<float>&& left, std::vector<float>&& right, double min_seconds, std::uint64_t note_ons,
                         std::uint32_t rate) {
    if (left.size() != right.size()) korvane_base::fatal("package: left and right channels differ in length");
    // About -90 dB: below this a tail is inaudible in any file we write. Compared in double, as
    // the samples widened to it compare.
    constexpr double QUIET = 3.1622776601683775e-5;
    const auto quiet = [](float x) { return !(std::abs(static_cast<double>(x)) > QUIET); };  // NaN counts as quiet

    const std::size_t least = frames_up(min_seconds * static_cast<double>(rate));
    std::size_t kept = left.size();
    while (kept > least && quiet(left[kept - 1]) && quiet(right[kept - 1])) --kept;

    // Cut in place: the take stays where the render put it.
    render::Rendered out;
    out.left = std::move(left);
    out.right = std::move(right);
    out.left.resize(kept);
    out.right.resize(kept);
    const float peak = korvane_base::largest_magnitude(out.right, korvane_base::largest_magnitude(out.left));
    out.peak_db = peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -std::numeric_limits<double>::infinity();
    out.seconds = rate > 0 ? static_cast<double>(kept) / static_cast<double>(rate) : 0.0;
    out.note_ons = note_ons;
    out.oscillators = 0;
    out.rate = rate;
    return out;
}

}  // namespace korvane_core::stream
