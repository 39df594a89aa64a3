/*
 * Chooses the FLAC or WAV reader by a stream's first four bytes and lets it push samples into a
 * `Sink`. Files, pipes and images in memory are each wrapped in an `Input` and meet in
 * `read_audio`, so the choice is made in one place. `decode` and `decode_image` add a sink that
 * gathers the samples into a `Decoded`. Failures come back as text, which gains the path only in
 * `decode_into`.
 */
#include "korvane_core/audio/decode.hpp"

#include <fcntl.h>

#include <array>
#include <cstring>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "korvane_base/large_pages.hpp"
#include "korvane_base/quoted_text.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/audio/readers.hpp"

namespace korvane_core::audio {
namespace {

// A pipe's whole stream, from its first byte, within the pipe's bound.
std::expected<std::vector<std::byte>, std::string> held(const Input& in) {
    constexpr std::size_t PIECE = 1 << 20;
    std::vector<std::byte> bytes;
    for (;;) {
        const std::size_t at = bytes.size();
        // The vector grows by a whole piece before the read and is cut back to what came. A short
        // piece means the end, so a stream of exactly 2 MiB takes a third read, which returns 0.
        bytes.resize(at + PIECE);
        const auto got = in.read_at(at, std::span(bytes).subspan(at));
        if (!got) return std::unexpected(got.error());
        bytes.resize(at + *got);
        if (*got < PIECE) return bytes;
    }
}

// The format by the first four bytes alone: nothing more is read of a file that is no audio.
std::expected<void, std::string> read_audio(const Input& in, Sink& sink) {
    std::array<std::byte, 4> magic{};
    const auto got = in.read_at(0, magic);
    if (!got) return std::unexpected(got.error());
    // Only an empty pipe gets this reason; an empty file or image falls through to the last one
    // below.
    if (in.is_pipe() && *got == 0) return std::unexpected(std::string(korvane_base::EMPTY_PIPE));
    // The readers' own buffers are small, but a machine out of memory refuses even those.
    try {
        if (*got == magic.size() && std::memcmp(magic.data(), "fLaC", 4) == 0) {
            if (!in.is_pipe()) return flac(in, sink);
            // Its reader may go over the stream twice (a second try with a fixed block size).
            const auto image = held(in);
            if (!image) return std::unexpected(image.error());
            return flac(Input(*image), sink);
        }
        if (*got == magic.size() && std::memcmp(magic.data(), "RIFF", 4) == 0) return wav(in, sink);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(TOO_LONG));
    }
    return std::unexpected(std::string("neither a FLAC nor a WAV file"));
}

// Keeps every sample in one interleaved array.
class Whole final : public Sink {
public:
    explicit Whole(Decoded& out) : out_(out) {}

    std::optional<std::string> begin(const Stated& stated) override {
        out_.rate = stated.rate;
        // Two floats per frame: 48000 stated frames reserve 96000 entries.
        reserve_stated(out_.samples, 2 * stated.frames, stated.exact);
        return std::nullopt;
    }
    std::optional<std::string> take(std::span<const float> stereo) override {
        out_.samples.insert(out_.samples.end(), stereo.begin(), stereo.end());
        return std::nullopt;
    }

private:
    Decoded& out_;
};

}  // namespace

void reserve_stated(std::vector<float>& v, std::uint64_t n, bool exact) {
    if (n == 0) return;
    try {
        // Subtracting from `max_size()` cannot wrap as adding `n` to the size could, and passing
        // the test makes the cast below lossless.
        if (n > v.max_size() - v.size()) throw std::length_error("more samples than a vector holds");
        v.reserve(v.size() + static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        if (exact) throw;
        return;
    } catch (const std::length_error&) {
        if (exact) throw;
        return;
    }
    // Reached only once the reserve has succeeded; it covers just the unused room after the
    // present samples.
    korvane_base::advise_large_pages(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(float));
}

std::expected<void, std::string> decode_image_into(std::span<const std::byte> bytes, Sink& sink) {
    return read_audio(Input(bytes), sink);
}

std::expected<void, std::string> decode_into(const std::filesystem::path& path, Sink& sink, korvane_base::Pipes pipes) {
    auto file = korvane_base::open_named(path, korvane_base::LARGEST_AUDIO_FILE, pipes);
    if (file && !file->pipe()) ::posix_fadvise(file->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // A pipe has no size to give, so its `Input` gets the largest allowed one as a bound.
    auto result = !file         ? std::unexpected(std::move(file.error().reason))
                  : file->pipe() ? read_audio(Input::pipe(file->fd(), korvane_base::LARGEST_AUDIO_FILE), sink)
                                 : read_audio(Input(file->fd(), file->size()), sink);
    if (!result) return std::unexpected(fmt::format("{}: {}", korvane_base::quoted_text(path.native()), result.error()));
    return result;
}

std::expected<Decoded, std::string> decode_image(std::span<const std::byte> bytes) {
    Decoded out;
    Whole sink(out);
    auto result = decode_image_into(bytes, sink);
    // Samples gathered before a failure are dropped with `out`.
    if (!result) return std::unexpected(std::move(result.error()));
    return out;
}

std::expected<Decoded, std::string> decode(const std::filesystem::path& path) {
    Decoded out;
    Whole sink(out);
    // `pipes` is left at its default, so a pipe is refused here.
    auto result = decode_into(path, sink);
    if (!result) return std::unexpected(std::move(result.error()));
    return out;
}

}  // namespace korvane_core::audio
