#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "korvane_core/params/params.hpp"

namespace piano_engine::pluck {

// The magnetic pickup of a plucked set-up (present only when it is mixed in at all).
struct Pickup {
    double point;      // share of the open length from the bridge
    double width;      // aperture, share of the open length
    double resonance;  // Hz
    double peak;       // resonance Q
    double tone;       // 0 (closed: resonance a tenth as high, flat) to 1
    double mix;        // 0 to 1
};

// How the piano engine plays its strings as plucked guitar strings: the strings' tuning and
// stiffness, where and with what they are plucked, the pickup, and which measured guitar's data
// the note model uses. Built by the engine builder, then read-only and shared by every thread
// that prepares notes; its operations allocate nothing.
class PluckSetup {
public:
    static constexpr std::uint8_t HIGHEST_FRET = 22;

    // `open_notes` lowest string first, at least one (none is a programming error, fatal);
    // `stiffness` one inharmonicity coefficient per string.
    PluckSetup(std::vector<std::uint8_t> open_notes, std::vector<double> stiffness, std::optional<std::string> voicing,
               double pluck_point, double pluck_width, std::optional<Pickup> pickup);

    // The set-up a sound's knobs describe: its string set, the stiffness, pluck and pickup knobs,
    // and the measured guitar that `pe_voicing` names (1 "electric", 2 "steel", 3 "nylon"; any
    // other value takes the text under "voicing" in the sound's piano block, when there is one).
    // Engine-building thread; allocates.
    static PluckSetup from_params(const korvane_core::params::Params& knobs);

    // The string and fret that play a MIDI note: among the strings that reach it, the lowest
    // fret (the lower string on a tie), passing over busy strings unless only busy ones reach it;
    // when none reaches it, (0, 0) below the first open string and (last string, highest fret)
    // above. `busy` may be shorter than the string list; strings beyond it are free.
    std::pair<std::size_t, std::uint8_t> choose(std::uint8_t note, std::span<const bool> busy) const noexcept;

    // The pluck-and-pickup weight of partial n (from 1) at frequency f on a fret.
    double amplitude(unsigned n, double freq, std::uint8_t fret) const noexcept;

    const std::vector<std::uint8_t>& open_notes() const noexcept { return open_notes_; }
    const std::vector<double>& stiffness() const noexcept { return stiffness_; }
    const std::optional<std::string>& voicing() const noexcept { return voicing_; }
    double pluck_point() const noexcept { return pluck_point_; }
    double pluck_width() const noexcept { return pluck_width_; }
    const std::optional<Pickup>& pickup() const noexcept { return pickup_; }

private:
    std::vector<std::uint8_t> open_notes_;
    std::vector<double> stiffness_;
    std::optional<std::string> voicing_;
    double pluck_point_;
    double pluck_width_;
    std::optional<Pickup> pickup_;
};

}  // namespace piano_engine::pluck
