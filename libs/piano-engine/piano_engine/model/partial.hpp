#pragma once

namespace piano_engine::model {

// One decaying sinusoid: a partial of a note or a mode of a body or soundboard.
// Sample t of it is amplitude x e^(-decay t / rate) x sin(phase + 2 pi frequency t / rate).
struct Partial {
    double frequency = 0;     // Hz
    double amplitude = 0;
    double decay = 0;         // amplitude decay rate, 1/s
    double damper_decay = 0;  // rate added while the damper is down, 1/s (0 for body modes)
    double phase = 0;         // start phase, rad
    friend bool operator==(const Partial&, const Partial&) = default;
};

}  // namespace piano_engine::model
