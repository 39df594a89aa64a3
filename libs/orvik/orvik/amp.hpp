#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvik/cab/cabinet.hpp"
#include "orvik/circuit/block.hpp"
#include "orvik/circuit/netlist.hpp"
#include "orvik/conv/convolver.hpp"
#include "orvik/dsp/delay.hpp"
#include "orvik/dsp/oversampler.hpp"
#include "orvik/rest/coarse.hpp"
#include "orvik/split/circuit.hpp"
#include "orvik/switches.hpp"
#include "orvik/voices/voice.hpp"

namespace orvik {

struct TrimPair;

// Where each named input and output sits in its circuit's input or output vector.
struct AmpPorts {
    std::size_t pre_sig = 0, pre_link = 0, pre_b4 = 0, pre_b5 = 0;     // preamplifier inputs
    std::size_t pre_link_out = 0, pre_ib4 = 0, pre_ib5 = 0;            // preamplifier outputs
    std::size_t pow_link = 0, pow_b1 = 0, pow_b2 = 0, pow_b3 = 0;      // power-stage inputs
    std::optional<std::size_t> pow_bias;
    std::size_t pow_link_out = 0, pow_ib1 = 0, pow_ib2 = 0, pow_ib3 = 0, pow_cone = 0, pow_spk = 0;
    std::size_t sup_mains = 0;                                         // supply inputs
    std::array<std::size_t, 5> sup_load{};                             // l1..l5
    std::array<std::size_t, 5> sup_rail{};                             // outputs b1..b5
};

// One simulated valve amplifier with its loudspeaker cabinet and microphone: three coupled
// circuits (the oversampled preamplifier, the power stage and the power supply, joined by the
// five rails and a one-sample 100 kOhm line), the cabinet convolver, the direct blend and the
// coarse copy that settles it to rest through silence.
//
// Built off the audio thread (the build simulates the supply to find the operating point and
// synthesises the cabinet response, tens of milliseconds); a built amplifier owns everything it
// holds, may move between threads, and is used by one thread at a time. A copy carries the whole
// state and goes on exactly where the original stands.
class Amp {
public:
    // The one-sample line between preamplifier and power stage: each side ends in its resistance,
    // this one unless the preamplifier's output resistance is far below it, and shortened in
    // proportion to its step where that is shorter than 48 kHz's (see the build).
    static constexpr double kLinkOhms = 100000.0;

    // The amplifier the knobs ask for at this rate, at its operating point and trimmed to play as
    // loud as the dry instrument; nothing when `amp_on` is below 0.5, the circuits cannot be
    // built, or the trim measures a broken circuit. The knob look-up must answer every row of
    // AMP_KNOBS and `pickup_level`. Engine-building threads, several at once: it allocates, may
    // read and write the per-user trim cache, and may simulate 1.6 s of sound (tens to hundreds
    // of milliseconds). Reads the ORVIK_ switches from the environment, or takes them given.
    static std::optional<Amp> make(const circuit::KnobLookup& knob, double rate);
    static std::optional<Amp> make(const circuit::KnobLookup& knob, double rate, const Switches& switches);

    // Runs a mono block in place, any length. The owner's audio thread: allocates, frees and
    // locks nothing and reads no clock, also while entering rest, idling and waking. Denormals
    // are flushed for the block and the caller's mode restored.
    void process(std::span<double> block) noexcept;

    // True once the input has been quiet for the rest length: from here on silence is not
    // simulated sample by sample.
    bool at_rest() const noexcept { return silence_ >= rest_length_; }

    // The three netlist texts an amplifier is assembled from: the preamplifier with its input
    // resistor, the power stage, and the supply's mains form.
    struct Texts {
        std::string preamp;
        std::string power;
        std::string supply;
    };

    // The amplifier the knobs describe at this rate, at its operating point, untrimmed; or the
    // error text of the first step that failed. Reads the ORVIK_ switches from the environment.
    static std::expected<Amp, std::string> build(const circuit::KnobLookup& knob, double rate);
    static std::expected<Amp, std::string> build(const circuit::KnobLookup& knob, double rate, const Switches& switches);

    // The assembly from given texts, for one voice's values and one cabinet.
    static std::expected<Amp, std::string> assemble(const voices::Voice& voice, const cab::Cabinet& cabinet,
                                                    const Texts& texts, const circuit::KnobLookup& knob, double rate,
                                                    const Switches& switches);

    // One base-rate sample through the three circuits: the power stage's cone output.
    double sample(double u) noexcept;
    // The input stage (input gain, low cut), one amplifier sample and the cabinet: what the
    // trim measures, without the rest logic, the direct blend or the output gain.
    double miked_sample(double x) noexcept;

    unsigned oversampling() const noexcept { return os_in_.factor(); }
    unsigned divider() const noexcept { return divider_; }
    bool has_rest_model() const noexcept { return coarse_.has_value(); }
    std::uint32_t rest_length() const noexcept { return rest_length_; }
    std::size_t cabinet_taps() const noexcept { return cabinet_.taps(); }
    double direct_delay() const noexcept { return direct_.delay(); }
    const dsp::Delay& direct_line() const noexcept { return direct_; }
    const std::array<double, 5>& rails() const noexcept { return rails_; }
    double bias() const noexcept { return bias_; }
    double link_ohms() const noexcept { return link_ohms_; }
    bool low_cut() const noexcept { return tight_on_; }
    bool dc_supply() const noexcept { return dc_model_; }
    double rate() const noexcept { return rate_; }
    const std::optional<rest::Coarse>& rest_model() const noexcept { return coarse_; }
    bool idle() const noexcept { return idle_; }
    bool untouched() const noexcept { return untouched_; }
    std::uint32_t silence() const noexcept { return silence_; }
    double output_gain() const noexcept { return output_gain_; }
    double direct_gain() const noexcept { return direct_gain_; }
    double level() const noexcept { return level_; }
    double blend() const noexcept { return blend_; }

    // The fine circuits, for measurements of their solves.
    const split::Circuit& preamp() const noexcept { return pre_; }
    const split::Circuit& power_stage() const noexcept { return pow_; }
    const circuit::Block& supply() const noexcept { return supply_; }

    // The joint state of the fine circuits (supply, preamplifier, power stage).
    std::vector<double> state() const;
    // Newton solves that failed in any block of the fine circuits since the build.
    std::uint64_t newton_failures() const noexcept;

private:
    Amp() = default;
    void supply_step(const std::array<double, 5>& currents) noexcept;
    void step_pre(double x) noexcept;
    void step_power() noexcept;
    void set_supply_inputs(double mains, const std::array<double, 5>& loads) noexcept;
    // u after the input gain and the low cut.
    double input_stage(double x) noexcept;

    // Settling through silence with the coarse circuits.
    void coarse_step(rest::Coarse& c) noexcept;
    void coarse_round(rest::Coarse& c, unsigned n) noexcept;
    void enter_rest(rest::Coarse& c) noexcept;
    void catch_up(rest::Coarse& c, std::uint64_t idle_samples) noexcept;
    void wake(rest::Coarse& c) noexcept;

    // Circuits.
    circuit::Block supply_;
    split::Circuit pre_, pow_;
    AmpPorts ports_;
    double bias_ = 0.0;

    // Signal path.
    dsp::Oversampler os_in_{1}, os_link_{1};
    conv::Convolver cabinet_{std::span<const double>{}};
    dsp::Delay direct_{0.0};
    bool tight_on_ = false;
    double tight_b0_ = 1.0, tight_a1_ = 0.0, tight_x1_ = 0.0, tight_y1_ = 0.0;
    std::array<double, dsp::Oversampler::kMaxFactor> sub_in_{}, sub_link_{}, sub_out_{};

    // Gains.
    double input_gain_ = 1.0, blend_ = 0.0, direct_gain_ = 1.0, output_gain_ = 1.0, level_ = 1.0;

    // The one-sample line between preamplifier and power stage.
    double link_ohms_ = kLinkOhms;
    double w_up_ = 0.0, w_down_ = 0.0;

    // Supply.
    bool dc_model_ = true;
    double dc_level_ = 0.0;   // the direct model's input level
    double ac_amplitude_ = 0.0;
    double phase_ = 0.0;      // mains phase, cycles
    unsigned divider_ = 1;
    unsigned div_count_ = 0;
    std::array<double, 5> rails_{}, prev_rails_{}, newest_rails_{};
    std::array<double, 5> currents_{}, sums_{};

    // Rest.
    std::optional<rest::Coarse> coarse_;
    std::uint32_t silence_ = 0;
    std::uint32_t rest_length_ = 0;
    bool idle_ = false;
    bool untouched_ = true;

    Switches switches_;
    bool power_at_base_ = true;
    double rate_ = 48000.0;

    friend struct AmpBuilder;
    friend std::optional<TrimPair> measure_trim(const Amp& amp);
};

}  // namespace orvik
