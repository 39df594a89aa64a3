#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "orvik/circuit/block.hpp"

namespace orvik::split {

// One end of a wave line: the port a block holds for a cut.
struct LineEnd {
    std::size_t block = 0;   // index into Circuit::blocks
    std::size_t input = 0;   // the port's current-source input among the block's inputs
    std::size_t output = 0;  // the port's voltage probe among the block's outputs
    double wave = 0.0;       // volts: the wave arriving at this end
    double start_wave = 0.0; // the wave at compilation; kept for the caller
};

// A lossless line of one sample's delay standing for one cut.
struct Line {
    double impedance = 0.0;  // ohms
    LineEnd a;               // at the cut's first node
    LineEnd b;               // at its second node
};

// External input `source` feeds input `slot` of block `block`.
struct InputLink {
    std::size_t source = 0;
    std::size_t block = 0;
    std::size_t slot = 0;
};

// Output `row` of block `block` adds to external output `output`.
struct OutputLink {
    std::size_t output = 0;
    std::size_t block = 0;
    std::size_t row = 0;
};

// A circuit cut into blocks joined by wave lines. Each block sees the far side of a cut only
// through the wave that arrived from it a sample earlier, so every block is solved on its own.
// One sample: write `inputs`; begin; phase(0) .. phase(3); end; read `outputs`.
struct Circuit {
    std::vector<circuit::Block> blocks;
    std::vector<Line> lines;
    std::vector<InputLink> input_links;
    std::vector<OutputLink> output_links;
    std::vector<double> inputs;   // by external input number
    std::vector<double> outputs;  // by output number
    // Every block index once, grouped by kind (one triode, two triodes, rectifier, general), each
    // group in block order: a phase runs the blocks of one path one after another.
    std::vector<std::size_t> phase_order;
    // True: each phase runs over all blocks in phase_order. False: whole block steps in phase 3.
    // Both give the same bits, since no block reads another's values within a sample.
    bool phased = true;

    void begin();
    void phase(unsigned k);
    void end();
    // One whole sample: begin, phases 0 to 3, end.
    void step();

    // The flat state: every block's states in block order, then the waves a and b of every line.
    void state_into(std::span<double> out) const;
    void state_set(std::span<const double> values);
    // Per flat-state entry: the block's x_scale (1.0 for waves), and its x_sign (0.0 for waves).
    void state_scale_into(std::span<double> out) const;
    void state_sigma_into(std::span<double> out) const;

    // Scales the current every line end carries, keeping its voltage.
    void scale_waves(double factor);

    Circuit clone() const { return *this; }

private:
    std::size_t state_size() const noexcept;
};

}  // namespace orvik::split
