#include "orvik/fastmath.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvik::fastmath {
namespace {

constexpr double kLn2 = 0.6931471805599453;
constexpr double kLnLow = 4.3590106350854807e-10;  // low part of ln2/64
constexpr double kLnHigh = 0.010830424260348082;   // high part of ln2/64
constexpr double kRound = 6755399441055744.0;      // 1.5 * 2^52: adding it rounds to an integer

Tables build() {
    Tables t;
    for (int i = 0; i < 128; ++i) {
        const double c = 1.0 + (i + 0.5) / 128.0;
        t.v[static_cast<std::size_t>(i)] = 1.0 / c;
        t.v[static_cast<std::size_t>(128 + i)] = std::log(c);
    }
    for (int k = 0; k < 64; ++k) t.v[static_cast<std::size_t>(256 + k)] = std::exp2(k / 64.0);
    t.v[320] = kLnLow;
    return t;
}

// 2^e for e in the normal exponent range.
double pow2(std::int64_t e) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
}

}  // namespace

const Tables& tables() {
    static const Tables t = build();
    return t;
}

double ln(double x) {
    if (std::isnan(x) || x < 0.0) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0.0) return -std::numeric_limits<double>::infinity();
    if (std::isinf(x)) return x;
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const auto biased = static_cast<std::int64_t>(bits >> 52);
    // Subnormals carry no implicit bit; scaling by 2^60 makes them normal.
    if (biased == 0) return ln(x * 1152921504606846976.0) - 41.58883083359672;
    const auto& t = tables().v;
    const double m = std::bit_cast<double>((bits & 0x000F'FFFF'FFFF'FFFFull) | 0x3FF0'0000'0000'0000ull);
    const auto j = static_cast<std::size_t>((bits >> 45) & 0x7F);
    const double b = m * t[j] - 1.0;
    const double b2 = b * b;
    const double b3 = b2 * b;
    const double b4 = b3 * b;
    const double b5 = b4 * b;
    const double b6 = b5 * b;
    return static_cast<double>(biased - 1023) * kLn2 + t[128 + j] + b - b2 / 2.0 + b3 / 3.0 -
           b4 / 4.0 + b5 / 5.0 - b6 / 6.0;
}

double exp(double x) {
    if (std::isnan(x)) return x;
    if (x > 709.0) return std::numeric_limits<double>::infinity();
    if (x < -708.0) return 0.0;
    const double k = (x * 92.33248261689366 + kRound) - kRound;
    const double r = x - k * kLnHigh - k * kLnLow;
    const double r2 = r * r;
    const double q = 1.0 + r + r2 * (0.5 + r / 6.0 + r2 * (1.0 / 24.0 + r / 120.0));
    // |k| < 2^17 after the range checks above, so the conversion is exact.
    const auto ki = static_cast<std::int64_t>(k);
    const std::int64_t hi = ki >> 6;  // floor(k / 64)
    const double frac = tables().v[256 + static_cast<std::size_t>(ki & 63)];
    // Near the bottom of the range 2^hi would be subnormal; go through 2^(hi + 60) and 2^-60.
    if (hi < -1020) return q * frac * pow2(hi + 60) * 8.673617379884035e-19;
    return q * frac * pow2(hi);
}

}  // namespace orvik::fastmath
