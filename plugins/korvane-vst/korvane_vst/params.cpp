/*
 * Picks the parameter for a MIDI controller and turns the pedal's 0..1 value into MIDI text and
 * back, clamping both ways through held_01.
 */
#include "korvane_vst/params.hpp"

#include <cmath>

#include "korvane_base/decimal.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_vst/utf16.hpp"

namespace korvane_vst {
namespace {

// Unicode's White_Space characters; all lie in the basic plane, so single UTF-16 units.
bool is_white_space(char16_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

double held_01(double x) noexcept { return korvane_base::nan_min(korvane_base::nan_max(x, 0.0), 1.0); }

}  // namespace

std::optional<vst3::ParamID> controller_parameter(vst3::CtrlNumber controller) noexcept {
    switch (controller) {
        case 64: return SUSTAIN_PEDAL;
        case 120: return ALL_SOUND_OFF;
        case 123: return ALL_NOTES_OFF;
        default: return std::nullopt;
    }
}

std::string sustain_text(double normalized) {
    const double x = held_01(normalized) * 127.0;
    double whole = std::floor(x);
    const double rest = x - whole;
    // Only an exact half looks at parity: normalized 0.5 gives 63.5, and since 63 is odd it goes
    // up to 64, while 62.5 would stay at 62.
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
    return std::to_string(korvane_base::saturating_cast<int>(whole));
}

std::optional<double> sustain_from_text(std::u16string_view text) {
    while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
    const std::string utf8 = from_utf16(text.data(), text.size());
    const std::optional<double> value = korvane_base::read_decimal(utf8, {.words = true});
    // Infinity is let through, since the clamp below turns it into an end of the range. "200"
    // gives about 1.57 and is held at 1.0, "-5" ends at 0.0, and "64" gives about 0.504.
    if (!value || std::isnan(*value)) return std::nullopt;
    return held_01(*value / 127.0);
}

}  // namespace korvane_vst
