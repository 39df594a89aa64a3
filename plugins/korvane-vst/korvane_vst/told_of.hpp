#pragma once
// The change hash of a sound text: the plug-in keeps it for the last text it saw or produced and
// compares it after every editor frame to tell the host of edits. SipHash-1-3 with zero keys over
// the text's bytes and one 0xFF byte, so it is the same in every process and on every run. Pure.
#include <cstdint>
#include <string_view>

namespace korvane_vst {

std::uint64_t told_of(std::string_view text) noexcept;

}  // namespace korvane_vst
