#pragma once
// The module's one class and its maker as hosts list them: constant data, any thread.
#include <string_view>

#include "korvane/product/maker.hpp"
#include "korvane_base/version.hpp"
#include "korvane_vst/vst3/types.hpp"

namespace korvane_vst {

// Hosts show it as 1C834F958AB548EA911321697D71F238 and store it in their projects: it must
// never change, or saved projects lose the instrument.
inline constexpr vst3::Uid CLASS_ID = vst3::make_uid(0x1C834F95, 0x8AB548EA, 0x91132169, 0x7D71F238);

inline constexpr std::string_view VENDOR = korvane::product::MAKER;
inline constexpr std::string_view VENDOR_WEB = korvane::product::WEB_PAGE;
inline constexpr std::string_view VENDOR_EMAIL = "support@ostrel.example";
inline constexpr std::string_view SUB_CATEGORIES = "Instrument";
inline constexpr std::string_view CLASS_VERSION = korvane_base::VERSION;
// The interface generation the module is written to, as hosts read it from the class record.
inline constexpr std::string_view SDK_VERSION = "VST 3.8.0";

}  // namespace korvane_vst
