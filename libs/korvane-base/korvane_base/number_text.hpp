#pragma once
#include <string>

namespace korvane_base {

// The shortest decimal text that reads back to the same double, never with an exponent;
// whole numbers have no decimal point (12000, 0.5, -21.99, 0.000001). Non-finite values are
// "inf", "-inf" and "NaN". This is the form numbers take inside messages for the user.
std::string number_text(double x);

// The diagnostic form used in structure texts and keys: shortest round-trip digits with at
// least one fraction digit (1.0, 0.012); magnitudes below 1e-4 or from 1e16 up use an exponent
// without sign padding (1e-5, 1.5e16).
std::string debug_number_text(double x);

}  // namespace korvane_base
