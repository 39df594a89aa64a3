// Making the amplifier an engine plays: built at its operating point, then trimmed.
#include <chrono>

#include <fmt/format.h>

#include "orvik/amp.hpp"
#include "orvik/circuit/diag.hpp"
#include "orvik/trim.hpp"

namespace orvik {

std::optional<Amp> Amp::make(const circuit::KnobLookup& knob, double rate) {
    return make(knob, rate, Switches::from_environment());
}

std::optional<Amp> Amp::make(const circuit::KnobLookup& knob, double rate, const Switches& switches) {
    if (knob("amp_on") < 0.5) return std::nullopt;
    const auto t0 = std::chrono::steady_clock::now();
    // The caller plays without an amplifier when it cannot be built; the reason is not the
    // player's to act on.
    auto amp = build(knob, rate, switches);
    if (!amp) return std::nullopt;
    if (switches.timing) {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        circuit::diag::write_stderr(fmt::format("build {:.1f} ms\n", ms));
    }
    const auto pair = trim_for(knob, rate, *amp, switches.timing);
    if (!pair) return std::nullopt;
    amp->output_gain_ = amp->level_ * pair->trim_gain;
    amp->direct_gain_ = pair->direct_gain;
    return std::move(*amp);
}

}  // namespace orvik
