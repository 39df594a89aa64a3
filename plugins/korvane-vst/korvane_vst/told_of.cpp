#include "korvane_vst/told_of.hpp"

#include "korvane_base/siphash.hpp"

namespace korvane_vst {

std::uint64_t told_of(std::string_view text) noexcept {
    korvane_base::SipHasher13 hasher(0, 0);
    hasher.write(text);
    // The end mark keeps a text from hashing like the same text with bytes appended.
    hasher.write_u8(0xFF);
    return hasher.finish();
}

}  // namespace korvane_vst
