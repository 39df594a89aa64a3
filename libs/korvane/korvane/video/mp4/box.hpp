/*
 * Reads and writes the four-character types and big-endian integers of MP4 boxes directly on raw
 * bytes; the helpers that take a pointer check no length, so the caller must have 4 or 8 bytes
 * there.
 */
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvane::video::mp4 {

// Box types are four bytes; compared as text.
using BoxType = std::array<char, 4>;

inline bool is(const BoxType& type, std::string_view name) {
    return name.size() == 4 && std::memcmp(type.data(), name.data(), 4) == 0;
}

// Big-endian fields as the file format stores them.
inline std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}
inline std::uint64_t be64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(be32(p)) << 32 | be32(p + 4);
}
// Fills from the last byte back, taking the low eight bits each turn: 0x0102 is stored as 00 00 01
// 02.
inline void put_be32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}
inline void put_be64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}
inline BoxType type_at(const std::uint8_t* p) { return {char(p[0]), char(p[1]), char(p[2]), char(p[3])}; }

}  // namespace korvane::video::mp4
