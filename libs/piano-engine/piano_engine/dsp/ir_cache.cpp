/*
 * Serves the impulse response of a set of modes from disk when a usable file exists, and otherwise
 * sums it and stores the result. The file name combines a hash of the inputs with the summing
 * version and the machine's arithmetic, so changing one of these looks for another file instead of
 * overwriting the old one. A file that fails the length or finiteness check is treated as missing
 * and its response is summed anew.
 */
#include "piano_engine/dsp/ir_cache.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "korvane_base/cache_files.hpp"
#include "korvane_base/env.hpp"
#include "piano_engine/dsp/modal.hpp"

namespace piano_engine::dsp {
namespace {

static_assert(std::endian::native == std::endian::little, "cache files hold little-endian samples");

struct Fnv {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    // Feeds the lowest byte first, which fixes the key independently of how the machine stores
    // integers.
    void add(std::uint64_t v) noexcept {
        for (int b = 0; b < 8; ++b) {
            hash ^= (v >> (8 * b)) & 0xFF;
            hash *= 0x100000001B3ULL;
        }
    }
    // Hashes the exact bits, so 0.0 and -0.0 give different keys.
    void add(double v) noexcept { add(std::bit_cast<std::uint64_t>(v)); }
};

std::optional<std::vector<double>> read_cached(const std::filesystem::path& file, std::size_t n) {
    const std::size_t bytes = n * sizeof(double);
    const auto text = korvane_base::cache_files::read_whole(file, bytes);
    // The length must match to the byte: 48000 samples need 384000 bytes, and a truncated file is
    // refused.
    if (!text || text->size() != bytes) return std::nullopt;
    std::vector<double> r(n);
    // An empty vector may hand out a null pointer, which memcpy must not be given.
    if (bytes != 0) std::memcpy(r.data(), text->data(), bytes);
    for (double v : r)
        if (!std::isfinite(v)) return std::nullopt;
    return r;
}

}  // namespace

std::uint64_t modal_key(std::span<const model::Partial> modes, std::size_t n, double rate) noexcept {
    Fnv f;
    f.add(static_cast<std::uint64_t>(n));
    f.add(rate);
    // The order of the modes counts, as it does in the rounding of their sum.
    for (const model::Partial& m : modes) {
        f.add(m.frequency);
        f.add(m.amplitude);
        f.add(m.decay);
        f.add(m.phase);
    }
    return f.hash;
}

const std::string& modal_arithmetic() {
    static const std::string text = korvane_base::cache_files::arithmetic();
    return text;
}

std::string modal_cache_name(std::uint64_t key, std::uint64_t computation, std::string_view arithmetic) {
    return korvane_base::cache_files::kept_name(fmt::format("{:016x}", key), computation, arithmetic, ".bin");
}

std::optional<std::filesystem::path> modal_cache_file(std::span<const model::Partial> modes, std::size_t n, double rate) {
    const auto root = korvane_base::cache_files::root();
    if (!root) return std::nullopt;
    return *root / "belmire_ir_cache" / modal_cache_name(modal_key(modes, n, rate), MODAL_COMPUTATION, modal_arithmetic());
}

std::vector<double> modal_ir_cached(std::span<const model::Partial> modes, std::size_t n, double rate) {
    // Tested before the cache path is worked out, so the switch bypasses the cache entirely.
    if (korvane_base::env::is_set("BELMIRE_NO_CACHE")) return modal_ir(modes, n, rate);
    const auto file = modal_cache_file(modes, n, rate);
    if (file) {
        if (auto kept = read_cached(*file, n)) return std::move(*kept);
    }
    std::vector<double> r = modal_ir(modes, n, rate);
    if (file) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.data());
        (void)korvane_base::cache_files::write_whole(*file, std::span(bytes, r.size() * sizeof(double)));
    }
    return r;
}

}  // namespace piano_engine::dsp
