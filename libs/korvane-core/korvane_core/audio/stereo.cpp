/*
 * Counts the stereo frames in a run of samples, and passes the sink's calls through one wrapper
 * that returns allocation failures as a reason.
 */
#include <new>
#include <stdexcept>

#include "korvane_core/audio/readers.hpp"

namespace korvane_core::audio {

std::uint64_t stereo_frames(std::uint64_t samples, unsigned channels) noexcept {
    if (channels <= 1) return channels == 1 ? samples : 0;
    // Seven samples of five channels give 2 frames, six give 1.
    return samples / channels + (samples % channels >= 2 ? 1 : 0);
}

namespace {

// Any exception other than the two caught here ends the program, because of `noexcept`.
template <class Call>
std::optional<std::string> guarded(Call&& call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return std::string(TOO_LONG);
    } catch (const std::length_error&) {
        return std::string(TOO_LONG);
    }
}

}  // namespace

std::optional<std::string> begin(Sink& sink, const Stated& stated) noexcept {
    return guarded([&] { return sink.begin(stated); });
}

std::optional<std::string> take(Sink& sink, std::span<const float> stereo) noexcept {
    return guarded([&] { return sink.take(stereo); });
}

}  // namespace korvane_core::audio
