/*
 * Turns a sound's computed parts into one self-checking block of bytes and back, and stores that
 * block in a cache file. Writing builds the path and the bytes from the same key line; reading
 * builds that line again, loads the file and hands it to the checks before any part is returned.
 * Nothing here reports why a read came back empty: a disabled cache, no root, an unreadable file
 * and a refused one all look the same to the caller, who gets nullopt.
 */
#include "piano_engine/stream/synth/sound/kept_sound.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "korvane_base/cache_files.hpp"
#include "korvane_base/env.hpp"
#include "korvane_base/siphash.hpp"

namespace piano_engine::stream::synth::kept_sound {
namespace {

static_assert(std::endian::native == std::endian::little, "sound files hold little-endian numbers");

// At 88 rows of five doubles this is 88 * 40 = 3520 bytes.
constexpr std::size_t KEPT_LAW_BYTES = model::KEYS * sizeof(LawRow);
// A response of a few seconds at the highest rates is some megabytes; a file past this is no
// sound file of ours, nor a response longer than it.
constexpr std::size_t KEPT_LARGEST = std::size_t{64} << 20;
// The fixed part after the key line: two 8-byte lengths and the law flag, 17 bytes.
constexpr std::size_t KEPT_HEAD = 2 * sizeof(std::uint64_t) + 1;

// Copies the numbers as they lie in memory, so T must be trivially copyable; count is in elements,
// not bytes.
template <typename T>
void append_kept(std::vector<std::uint8_t>& out, const T* data, std::size_t count) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + count * sizeof(T));
}

std::uint64_t kept_hash(std::string_view bytes) noexcept {
    korvane_base::SipHasher13 h;
    h.write(bytes);
    return h.finish();
}

bool cache_off() { return korvane_base::env::is_set("BELMIRE_NO_CACHE"); }

// What names a file and opens it: the sound's key, the computation that made its parts and the
// arithmetic it ran on.
std::string key_line(std::string_view key, std::uint32_t computation, std::string_view arithmetic) {
    // Key "a" with computation 1 and arithmetic "b" gives "a|computation 1|b".
    return fmt::format("{}|computation {}|{}", key, computation, arithmetic);
}

}  // namespace

const std::string& arithmetic() {
    static const std::string text = korvane_base::cache_files::arithmetic();
    return text;
}

std::vector<std::uint8_t> content(std::string_view sound, const Kept& kept, std::uint32_t computation,
                                  std::string_view arithmetic) {
    const std::string key = key_line(sound, computation, arithmetic);
    std::vector<std::uint8_t> out(key.begin(), key.end());
    out.push_back('\n');
    const std::array<std::uint64_t, 2> lengths{kept.body[0].size(), kept.body[1].size()};
    append_kept(out, lengths.data(), lengths.size());
    out.push_back(kept.level_law ? 1 : 0);
    for (const auto& channel : kept.body) append_kept(out, channel.data(), channel.size());
    if (kept.level_law) append_kept(out, kept.level_law->data(), kept.level_law->size());
    // Taken before the hash itself is appended, so it covers the key line, the counts and the flag
    // as well as the samples.
    const std::uint64_t hash =
        kept_hash(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
    append_kept(out, &hash, 1);
    return out;
}

std::optional<Kept> accepted(std::string_view content, std::string_view sound, bool with_law, std::uint32_t computation,
                             std::string_view arithmetic) {
    const std::string key = key_line(sound, computation, arithmetic);
    // With at least the key line plus 1 + 17 + 8 bytes present, the fixed-offset reads below stay
    // inside the content and the subtractions cannot wrap.
    if (content.size() < key.size() + 1 + KEPT_HEAD + sizeof(std::uint64_t)) return std::nullopt;
    if (content.substr(0, key.size()) != key || content[key.size()] != '\n') return std::nullopt;
    const std::string_view hashed = content.substr(0, content.size() - sizeof(std::uint64_t));
    std::uint64_t hash = 0;
    // The hash follows text of any length and may be unaligned, hence a copy instead of a cast.
    std::memcpy(&hash, content.data() + hashed.size(), sizeof hash);
    if (hash != kept_hash(hashed)) return std::nullopt;

    const char* at = content.data() + key.size() + 1;
    std::array<std::uint64_t, 2> lengths{};
    std::memcpy(lengths.data(), at, sizeof lengths);
    const auto law = static_cast<unsigned char>(at[sizeof lengths]);
    at += KEPT_HEAD;
    // A flag byte other than 0 or 1 matches neither case and is refused too.
    if (law != (with_law ? 1 : 0)) return std::nullopt;
    // Each count on its own is bounded first, so that their sum cannot wrap.
    const std::size_t left = static_cast<std::size_t>(content.data() + hashed.size() - at);
    if (lengths[0] > KEPT_LARGEST / sizeof(float) || lengths[1] > KEPT_LARGEST / sizeof(float)) return std::nullopt;
    // The match is exact, so trailing bytes are refused as well as missing ones: lengths 3 and 2
    // with a law need 5 * 4 + 3520 = 3540 bytes.
    if ((lengths[0] + lengths[1]) * sizeof(float) + (with_law ? KEPT_LAW_BYTES : 0) != left) return std::nullopt;

    Kept kept;
    for (std::size_t c = 0; c < 2; ++c) {
        kept.body[c].resize(lengths[c]);
        // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
        if (lengths[c] != 0) std::memcpy(kept.body[c].data(), at, lengths[c] * sizeof(float));
        at += lengths[c] * sizeof(float);
        // The hash only shows that the bytes are those written, and content() does not look for
        // NaN or infinity, so the values are checked here.
        for (float v : kept.body[c])
            if (!std::isfinite(v)) return std::nullopt;
    }
    if (with_law) {
        kept.level_law.emplace();
        std::memcpy(kept.level_law->data(), at, KEPT_LAW_BYTES);
        for (const LawRow& row : *kept.level_law)
            for (double v : row)
                if (!std::isfinite(v)) return std::nullopt;
    }
    return kept;
}

std::filesystem::path kept_file(std::string_view key, const std::filesystem::path& root, std::uint32_t computation,
                                std::string_view arithmetic) {
    return root / FOLDER / korvane_base::cache_files::content_name(key_line(key, computation, arithmetic), ".sound");
}

std::optional<Kept> read(std::string_view key, bool with_law) {
    if (cache_off()) return std::nullopt;
    const auto root = korvane_base::cache_files::root();
    if (!root) return std::nullopt;
    const auto bytes =
        korvane_base::cache_files::read_whole(kept_file(key, *root), key_line(key, COMPUTATION, arithmetic()).size() + KEPT_LARGEST);
    if (!bytes) return std::nullopt;
    return accepted(*bytes, key, with_law);
}

void write(std::string_view key, const Kept& kept) {
    if (cache_off()) return;
    const auto root = korvane_base::cache_files::root();
    if (!root) return;
    (void)korvane_base::cache_files::write_whole(kept_file(key, *root), content(key, kept));
}

}  // namespace piano_engine::stream::synth::kept_sound
