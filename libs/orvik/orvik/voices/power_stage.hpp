#pragma once
#include <string>

#include "orvik/cab/cabinet.hpp"
#include "orvik/switches.hpp"
#include "orvik/voices/voice.hpp"

namespace orvik::voices {

// The power stage as netlist text: long-tailed-pair phase inverter with its feedback node and
// presence network, push-pull output pentodes with grid, bias and screen circuits, output
// transformer, snubber, the loudspeaker's electrical model (or a dummy load), negative feedback
// and the probes. Input node pi_in; inputs b1, b2, b3 and, with fixed bias, bias; outputs ib1,
// ib2, ib3, spk, pa and cone. Numbers are written in their shortest exact decimal form.
std::string power_stage_text(const Voice& voice, const cab::Cabinet& cabinet, const Switches& switches);

}  // namespace orvik::voices
