#pragma once
#include <array>
#include <cstddef>
#include <string_view>

namespace korvane_core::eq {

// One row of the band table: the knob that sets the band and its nominal frequency.
struct Band {
    std::string_view knob;
    double frequency;
};

// The eight equaliser bands, low shelf first, high shelf last. The piano engine's equaliser uses
// the same table.
inline constexpr std::array<Band, 8> bands{{
    {"eq_63", 63.0},
    {"eq_125", 125.0},
    {"eq_250", 250.0},
    {"eq_500", 500.0},
    {"eq_1k", 1000.0},
    {"eq_2k", 2000.0},
    {"eq_4k", 4000.0},
    {"eq_8k", 8000.0},
}};

// Shelf corners: the geometric means of the two outermost pairs of nominal frequencies, so a
// shelf hands over to its neighbouring peak half-way in log frequency.
inline constexpr double low_shelf_corner = 88.74119674649424;
inline constexpr double high_shelf_corner = 5656.85424949238;

// One biquad, coefficients already divided by a0:
// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct Section {
    double a1 = 0, a2 = 0, b0 = 1, b1 = 0, b2 = 0;

    // The cookbook section for a band (0 to 7): band 0 a low shelf and band 7 a high shelf, both
    // of slope 1, bands 1 to 6 peaking sections; gain in dB; every frequency is limited to
    // 0.45 x rate so that narrow rates keep a stable filter.
    static Section make(std::size_t band, double gain_db, double rate);

    // The cookbook designs themselves at frequency f (Hz), gain in dB, unlimited: shelves of
    // slope 1 and a peak of quality q. Other stages (the piano's microphones) filter with them.
    static Section low_shelf(double f, double gain_db, double rate);
    static Section high_shelf(double f, double gain_db, double rate);
    static Section peak(double f, double gain_db, double q, double rate);

    // |H(e^jw)|^2 at w = 2 pi f / rate.
    double power_at(double f, double rate) const;
};

}  // namespace korvane_core::eq
