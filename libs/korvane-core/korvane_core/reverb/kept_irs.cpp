/*
 * Converts a room's responses to sealed bytes and back, and moves those bytes to and from the
 * cache folder. write seals the output of content under the key and stores it at kept_file; read
 * works out the same path from the same key and hands the bytes to accepted, which rebuilds the
 * responses or refuses them. The key text has to be identical on both sides, since it both names
 * the file and is checked inside it. A refusal at any step comes back as an empty optional, so the
 * caller sees a plain miss.
 */
#include "korvane_core/reverb/kept_irs.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "korvane_base/cache_files.hpp"
#include "korvane_base/env.hpp"
#include "korvane_base/number_text.hpp"

namespace korvane_core::reverb::kept_irs {
namespace {

// The counts and samples are copied as raw memory with no byte swapping, so the file layout is the
// processor's own.
static_assert(std::endian::native == std::endian::little, "room files hold little-endian numbers");

constexpr std::size_t HEAD = 2 * sizeof(std::uint64_t);

bool cache_off() { return korvane_base::env::is_set("BELMIRE_NO_CACHE"); }

}  // namespace

std::string key(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed) {
    using korvane_base::debug_number_text;
    // Worked out on the first call and reused; initialising a local static is safe when several
    // threads arrive at once.
    static const std::string arithmetic = korvane_base::cache_files::arithmetic();
    return fmt::format("room responses {}; decay {} size {} predelay {} brightness {} character {}; rate {}; seed {}; {}",
                       COMPUTATION, debug_number_text(spec.decay), debug_number_text(spec.size),
                       debug_number_text(spec.predelay), debug_number_text(spec.brightness), spec.character,
                       debug_number_text(rate), seed, arithmetic);
}

std::vector<std::uint8_t> content(std::string_view key, const std::vector<std::vector<float>>& responses) {
    // The first response's length stands for all of them. An empty set is written with length 0,
    // which accepted refuses.
    const std::uint64_t head[2] = {responses.size(), responses.empty() ? 0 : responses.front().size()};
    std::vector<std::uint8_t> body(HEAD);
    std::memcpy(body.data(), head, HEAD);
    for (const auto& r : responses) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.data());
        body.insert(body.end(), bytes, bytes + r.size() * sizeof(float));
    }
    return korvane_base::cache_files::sealed(key, body);
}

std::optional<std::vector<std::vector<float>>> accepted(std::string_view content, std::string_view key,
                                                        std::size_t count, std::size_t longest) {
    const auto body = korvane_base::cache_files::opened(content, key);
    if (!body || body->size() < HEAD) return std::nullopt;
    std::uint64_t head[2] = {};
    // Copied out rather than read through a cast pointer, as the body need not be aligned for
    // 64-bit numbers.
    std::memcpy(head, body->data(), HEAD);
    // The length is bounded first, so that the size it implies cannot wrap.
    if (head[0] != count || head[1] == 0 || head[1] > longest) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(head[1]);
    // An exact match, so both a cut file and one with extra bytes are refused: 4 responses of
    // 48000 samples need 768000 bytes after the 16 of the head.
    if (body->size() - HEAD != count * length * sizeof(float)) return std::nullopt;
    std::vector<std::vector<float>> responses(count, std::vector<float>(length));
    const char* at = body->data() + HEAD;
    for (auto& r : responses) {
        std::memcpy(r.data(), at, length * sizeof(float));
        at += length * sizeof(float);
        // A matching hash only shows the bytes are those written, not that they were finite
        // numbers; a single NaN or infinity drops the whole set.
        for (float v : r)
            if (!std::isfinite(v)) return std::nullopt;
    }
    return responses;
}

std::filesystem::path kept_file(std::string_view key, const std::filesystem::path& root) {
    return root / FOLDER / korvane_base::cache_files::content_name(key, ".room");
}

std::optional<std::vector<std::vector<float>>> read(std::string_view key, std::size_t count, std::size_t longest) {
    if (cache_off()) return std::nullopt;
    const auto root = korvane_base::cache_files::root();
    if (!root) return std::nullopt;
    // Bounded before it is multiplied: a longest beyond any file of ours reads as none.
    if (count == 0 || longest > (std::numeric_limits<std::size_t>::max() / 2 - key.size() - 64) / count / sizeof(float))
        return std::nullopt;
    // The fixed parts come to 25 bytes, within the 64 set aside in the check above, so this sum
    // cannot wrap.
    const std::size_t largest = key.size() + 1 + HEAD + count * longest * sizeof(float) + sizeof(std::uint64_t);
    const auto bytes = korvane_base::cache_files::read_whole(kept_file(key, *root), largest);
    if (!bytes) return std::nullopt;
    return accepted(*bytes, key, count, longest);
}

void write(std::string_view key, const std::vector<std::vector<float>>& responses) {
    if (cache_off()) return;
    const auto root = korvane_base::cache_files::root();
    if (!root) return;
    // Old files are trimmed only after a successful write, as a failed one has added nothing to
    // the folder.
    if (korvane_base::cache_files::write_whole(kept_file(key, *root), content(key, responses)))
        korvane_base::cache_files::keep_newest(*root / FOLDER, ".room", BUDGET);
}

}  // namespace korvane_core::reverb::kept_irs
