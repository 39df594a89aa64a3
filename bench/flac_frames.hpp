#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>

// How long a FLAC file the built tool wrote is, for the benchmarks that weigh a render by its
// length. Reads the file's first 26 bytes; allocates nothing of its own.
namespace bench_support {

// The frames of a FLAC file, from its stream information; 0 when it cannot be read.
inline double flac_frames(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[26] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    if (!in) return 0.0;
    // STREAMINFO's total samples: the low 36 bits of the 8 bytes from offset 18.
    std::uint64_t v = 0;
    for (int i = 18; i < 26; ++i) v = (v << 8) | head[i];
    return static_cast<double>(v & 0xFFFFFFFFFULL);
}

}  // namespace bench_support
