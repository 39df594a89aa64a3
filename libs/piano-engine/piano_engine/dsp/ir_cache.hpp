#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "piano_engine/model/partial.hpp"

// Keeps modal responses on disk so that an engine built again with the same knobs skips the
// summing. Called while an engine is built; several engines and processes may share the cache.
namespace piano_engine::dsp {

// FNV-1a 64 over n, the rate's bits and each mode's frequency, amplitude, decay and phase (all
// little-endian); the damper decay plays no part in a body response, so it is left out.
std::uint64_t modal_key(std::span<const model::Partial> modes, std::size_t n, double rate) noexcept;

// "<cache root>/belmire_ir_cache/<16 lowercase hex digits>.bin"; nothing without a cache root.
std::optional<std::filesystem::path> modal_cache_file(std::span<const model::Partial> modes, std::size_t n, double rate);

// modal_ir(modes, n, rate), read from the cache when it holds exactly n finite values and
// written there (whole and atomically) otherwise. With BELMIRE_NO_CACHE set, even empty, no file
// or folder is touched. Cache failures only leave the cache unfilled.
std::vector<double> modal_ir_cached(std::span<const model::Partial> modes, std::size_t n, double rate);

}  // namespace piano_engine::dsp
