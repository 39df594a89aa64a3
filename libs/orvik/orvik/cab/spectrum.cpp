// The cabinet and microphone as a frequency response: a Rayleigh sum over small patches of every
// cone, each cone carrying a damped bending wave reflected at its rim, a resonant dust cap and
// (on the first cone) random break-up modes; the box's air modes load the cones; an open back adds
// the wave from behind the baffle; the microphone adds its pattern, near field and response.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"
#include "orvik/cab/cabinet.hpp"
#include "orvik/cab/tuning.hpp"
#include "orvik/env_text.hpp"

namespace orvik::cab {

namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;
constexpr double kSound = 343.0;  // m/s
constexpr double kAir = 1.18;     // kg/m^3
// Bins above this frequency are never computed and stay zero in the result.
constexpr double kTopHz = 20500.0;
constexpr Complex kI{0.0, 1.0};

// One ring of a cone, its patches in [first, first + count) of the patch arrays.
struct Ring {
    double rho = 0.0;   // mid radius
    double area = 0.0;  // whole ring
    bool cap = false;
    std::size_t first = 0, count = 0;
};

// Every patch's running phasor e^(-i k r), advanced one bin at a time, and its weights: `far` is
// area * (B + A cos phi) / r and `near` area * A cos phi / r^2, so the patch adds
// phasor * (far - i near / k) to the sum. The angular weights cos(m theta) serve the break-up
// modes on the first cone.
struct Patches {
    std::vector<double> ph_re, ph_im, st_re, st_im, far, near;
    std::array<std::vector<double>, 3> angular;

    // Appends one patch to the parallel arrays, so one index addresses all of them. dk is the
    // wavenumber step between bins; the phasor starts at dk * r, its value for bin 1, and the step
    // that advances it is that same number. The bin loop must therefore start at bin 1 and visit
    // the bins in order.
    void add(double r, double area, double cos_phi, double a, double b, double dk, double theta) {
        ph_re.push_back(std::cos(dk * r));
        ph_im.push_back(-std::sin(dk * r));
        st_re.push_back(ph_re.back());
        st_im.push_back(ph_im.back());
        far.push_back(area * (b + a * cos_phi) / r);
        near.push_back(area * a * cos_phi / (r * r));
        // Slot m holds order m + 1, which is why a mode's angular order is looked up with minus
        // one.
        for (int m = 0; m < 3; ++m) angular[m].push_back(std::cos((m + 1) * theta));
    }
};

struct BreakupMode {
    double f = 0.0, q = 0.0, strength = 0.0;
    unsigned angular = 1, radial = 1;
};

// 64-bit linear congruential generator; unsigned wrap-around is the modulo 2^64.
struct Lcg {
    std::uint64_t x;
    double next() {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits scaled by 2^-53 fill a double's mantissa exactly, giving a value in [0,
        // 1).
        return static_cast<double>(x >> 11) * 0x1p-53;
    }
};

// The seed depends on nothing but the cone radius, so the modes look random yet repeat exactly on
// each call. That lets two threads that synthesise the same cabinet arrive at the same response.
std::vector<BreakupMode> breakup_modes(const Cabinet& cab, const Tuning& t) {
    const double radius = cab.cone_radius;
    Lcg rng{korvane_base::saturating_cast<std::uint64_t>(10000.0 * radius) ^ 0x9e3779b97f4a7c15ull};
    std::vector<BreakupMode> modes;
    const std::size_t count = korvane_base::saturating_cast<std::size_t>(t.moden);
    // The jitter moves a mode by at most 0.3 of its slot, so neighbours stay at least 0.4 of a
    // slot apart and their frequencies ascend with j.
    for (std::size_t j = 0; j < count; ++j) {
        // Declarators are evaluated left to right, which fixes the meaning of each draw. Adding,
        // dropping or reordering one changes the modes that follow.
        const double u1 = rng.next(), u2 = rng.next(), u3 = rng.next(), u4 = rng.next(), u5 = rng.next();
        BreakupMode m;
        // One decade, log-spaced and jittered.
        m.f = t.modef0 * (0.13 / radius) * std::pow(10.0, ((u1 - 0.5) * 0.6 + static_cast<double>(j) + 0.5) / t.moden);
        // A stiffer setting rings longer: cone = 0.5 gives a Q between 13 and 17.
        m.q = 6.0 + 14.0 * cab.cone + 4.0 * u2;
        // Orders 1 to 3: u3 = 0.7 gives floor(2.1) = 2, hence order 3. The remainder keeps the
        // value a valid index into the three angular weights.
        m.angular = static_cast<unsigned>(korvane_base::saturating_cast<std::uint64_t>(std::floor(3.0 * u3)) % 3) + 1;
        m.radial = korvane_base::saturating_cast<unsigned>(std::floor(2.0 * u4)) + 1;
        m.strength = (u5 + 0.5) * t.modek * (0.5 * cab.cone + 0.25);
        modes.push_back(m);
    }
    return modes;
}

struct BoxMode {
    double omega = 0.0, q = 0.0, g = 0.0;
};

// Division rounded up, so a partly filled last row counts; 8 speakers in 2 columns give 4 rows.
// columns must not be zero.
unsigned rows_of(const Cabinet& cab) { return (cab.speakers + cab.columns - 1) / cab.columns; }

// The box's air modes up to 4 kHz with their coupling to the cones, sampled at 15 points each.
std::vector<BoxMode> box_modes(const Cabinet& cab, const Tuning& t) {
    const double radius = cab.cone_radius;
    const double s = std::cbrt(cab.size);
    // The 0.08 m is a 0.04 m margin on both sides, matching the 0.04 in the cone centres below. A
    // 4x12 at size 1 comes out 0.26 + 0.33 + 0.08 = 0.67 m wide.
    const double lx = s * (2.0 * radius + (cab.columns - 1.0) * cab.spacing + 0.08);
    const double ly = s * (2.0 * radius + (rows_of(cab) - 1.0) * cab.spacing + 0.08);
    const double lz = s * std::max(cab.box_depth - 0.04, 0.12);
    // Density times sound speed squared is the bulk stiffness of air; over the volume it gives the
    // pressure rise per volume pushed in, scaled by t.boxk.
    const double stiffness = t.boxk * kAir * kSound * kSound / (lx * ly * lz);

    struct Point {
        double x, y, w;
        bool first;
    };
    // One centre point, six at 0.6 of the radius and eight at 0.9. The weights add to 0.12 + 0.36
    // + 0.52 = 1 per cone, so a sum over one cone is an average of the mode shape over its
    // surface.
    std::vector<Point> points;
    for (unsigned i = 0; i < cab.speakers; ++i) {
        const double cx = (i % cab.columns) * cab.spacing + 0.04 + radius;
        const double cy = (i / cab.columns) * cab.spacing + 0.04 + radius;
        points.push_back({cx, cy, 0.12, i == 0});
        for (int a = 0; a < 6; ++a) {
            const double th = a * kPi / 3.0;
            points.push_back({cx + 0.6 * radius * std::cos(th), cy + 0.6 * radius * std::sin(th), 0.06, i == 0});
        }
        for (int a = 0; a < 8; ++a) {
            const double th = a * kPi / 4.0;
            points.push_back({cx + 0.9 * radius * std::cos(th), cy + 0.9 * radius * std::sin(th), 0.065, i == 0});
        }
    }

    // Highest index at which a mode along this side alone stays under 4 kHz; a 0.67 m side gives
    // 15.6. Combined modes can still exceed the limit and are dropped in the loop.
    const auto top = [](double len) { return korvane_base::saturating_cast<unsigned>(2.0 * len * 4000.0 / kSound); };
    const double piston_area = kPi * radius * radius;
    std::vector<BoxMode> modes;
    for (unsigned p = 0; p <= top(lx); ++p)
        for (unsigned q = 0; q <= top(ly); ++q)
            for (unsigned l = 0; l <= top(lz); ++l) {
                // Zero frequency in all three directions is uniform pressure, not a standing wave.
                if (p == 0 && q == 0 && l == 0) continue;
                const double a = p / lx, b = q / ly, c = l / lz;
                // 171.5 is half the speed of sound, so the first mode along 0.67 m lies at 171.5 /
                // 0.67 = 256 Hz.
                const double f = 171.5 * std::sqrt(a * a + b * b + c * c);
                if (f > 4000.0) continue;
                double all = 0.0, first = 0.0;
                for (const Point& pt : points) {
                    // There is no depth factor because the cones sit at the wall z = 0, where that
                    // cosine is 1 for each l.
                    const double v = pt.w * std::cos(p * kPi * pt.x / lx) * std::cos(q * kPi * pt.y / ly);
                    all += v;
                    if (pt.first) first += v;
                }
                // The mean square of the mode shape over the box: a cosine averages one half, a
                // constant direction 1.
                const double e = (p == 0 ? 1.0 : 0.5) * (q == 0 ? 1.0 : 0.5) * (l == 0 ? 1.0 : 0.5);
                // All cones drive the mode, but its pressure is taken at the first cone, hence the
                // product of the two sums.
                const double g = stiffness * piston_area * piston_area * all * first / e;
                // Drops modes the cones barely excite. A single cone centred on its panel at size
                // 1 cancels the odd p and q, and these would only cost time in each bin.
                if (std::abs(g) < 1e-9) continue;
                modes.push_back({2.0 * kPi * f, t.boxq, g});
            }
    return modes;
}

// The shared second-order denominator. At f = f0 it equals i / q, so lowpass and highpass have
// magnitude q there, and peak has the gain 1 + g.
Complex section(double f, double f0, double q) { return 1.0 - (f / f0) * (f / f0) + kI * (f / (f0 * q)); }
Complex lowpass(double f, double f0, double q) { return 1.0 / section(f, f0, q); }
Complex highpass(double f, double f0, double q) { return -(f / f0) * (f / f0) / section(f, f0, q); }
Complex peak(double f, double f0, double q, double g) { return 1.0 + g * kI * (f / f0 / q) / section(f, f0, q); }

// The peak gains are amplitude ratios less one: 0.778 lifts 5500 Hz by 5 dB, and -0.109 lowers
// 3000 Hz by 1 dB. Any kind other than 0 or 1 takes the condenser branch.
Complex microphone(unsigned kind, double f) {
    switch (kind) {
        case 0:  // dynamic: presence peaks
            return highpass(f, 60.0, 0.6) * peak(f, 2200.0, 1.0, 0.12201845430196334) *
                   peak(f, 5500.0, 1.6, 0.7782794100389228) * lowpass(f, 13000.0, 0.9);
        case 1:  // ribbon: dark top
            return highpass(f, 30.0, 0.7) * lowpass(f, 9000.0, 0.6) * peak(f, 3000.0, 0.7, -0.10874906186625444);
        default:  // condenser: air band
            return highpass(f, 25.0, 0.7) * peak(f, 10000.0, 1.5, 0.2589254117941673) * lowpass(f, 20000.0, 0.7);
    }
}

// The voice coil and the motional impedance as a voltage divider.
Complex drive_divider(const Cabinet& cab, double omega) {
    const double re = 0.8 * cab.impedance;
    const double ws = 2.0 * kPi * cab.resonance_hz;
    // Moving mass appears as a capacitor, suspension as an inductor and mechanical loss as a
    // resistor, all in parallel. For the reference (16 ohms, 80 Hz, Qs 8 and 0.8) that is about
    // 124 uF, 32 mH and 128 ohms.
    const double cm = cab.q_elec / (re * ws);
    double lm = 1.0 / (cm * ws * ws);
    if (cab.back == 1 || cab.back == 3) {
        // The enclosed air is a second spring, so its inductor goes in parallel. With stiffness 1
        // and size 1 the inductance halves and 80 Hz rises to about 113 Hz. The floor of 0.6
        // matters when an open-backed row, whose stiffness is 0, is closed by the knob: without it
        // this would divide by zero.
        const double air = lm * cab.size / std::max(cab.box_stiffness, 0.6);
        lm = lm * air / (lm + air);
    }
    const double rm = re * cab.q_mech / cab.q_elec;
    // omega must be above zero, which the caller ensures by starting at bin 1.
    const Complex zm = 1.0 / (1.0 / rm + kI * (omega * cm - 1.0 / (omega * lm)));
    // Each part scales with the nominal impedance, so the divider's ratio is the same for 4, 8 and
    // 16 ohm speakers.
    const double scale = cab.impedance / 8.0;
    const double rp = 10.0 * scale, lp = 0.7e-3 * scale;
    const Complex ze = re + kI * omega * 0.15e-3 * scale + (rp * kI * omega * lp) / (rp + kI * omega * lp);
    return zm / (ze + zm);
}

}  // namespace

// Lays out the patches once, then for each bin sums their contributions, weights them by the
// cone's motion and applies the rear wave, box, microphone and drive. The correction is fitted
// with `full` false, so box and break-up modes stay out of that fit.
std::vector<Complex> Cabinet::spectrum(double rate, std::size_t n, bool full) const {
    if (n == 0) korvane_base::fatal("cabinet spectrum of length 0");
    const Tuning t = Tuning::of(*this, env_text("ORVIK_CAB"));
    const double df = rate / static_cast<double>(n);
    const double dk = 2.0 * kPi * df / kSound;
    const double radius = cone_radius;
    const double neck = radius - coil_radius;  // L: the length the bending wave runs

    // Sensitivity is b + a cos phi: equal halves cancel sound from directly behind, and a alone
    // cancels it from the side. The condenser shares the cardioid, and t.omni overrides whichever
    // microphone was chosen.
    double a_pattern = 0.5, b_pattern = 0.5;  // cardioid
    if (mic == 1) a_pattern = 1.0, b_pattern = 0.0;
    if (t.omni) a_pattern = 0.0, b_pattern = 1.0;

    const double mic_x = mic_place * radius;
    // Centimetres to metres plus a fixed 2 cm, so the nearest setting of 1 cm is 0.03 m from the
    // rim plane. With the table's cones lying behind that plane, no patch distance reaches zero.
    const double mic_d = mic_distance / 100.0 + 0.02;

    // The cones: 24 rings of 16 patches on the first, 12 of 8 on every other.
    Patches patches;
    std::vector<Ring> rings;
    // The first cone's rings are stored first, so a ring index below first_rings identifies that
    // cone in the loops that follow.
    std::size_t first_rings = 0;
    for (unsigned i = 0; i < speakers; ++i) {
        const double cx = (i % columns) * spacing;
        // Rows run downward from the first cone, whose centre is the origin the microphone is
        // placed against.
        const double cy = -static_cast<double>(i / columns) * spacing;
        const unsigned m = i == 0 ? 24 : 12;
        const unsigned s = i == 0 ? 16 : 8;
        for (unsigned j = 0; j < m; ++j) {
            const double a = j * radius / m, b = (j + 1) * radius / m;
            Ring ring;
            ring.rho = (a + b) / 2.0;
            ring.area = kPi * (b * b - a * a);
            // Decided by the mid radius: with a 0.13 m cone in 24 rings and a 0.037 m cap, the
            // inner seven rings are cap.
            ring.cap = ring.rho < cap_radius;
            // Depth relative to the rim plane: the cap is a dome 12 mm high on the neck plane, and
            // the cone rises linearly from the neck to 0 at the rim.
            const double z = ring.cap ? 0.012 * (1.0 - (ring.rho / cap_radius) * (ring.rho / cap_radius)) - cone_depth
                                      : -cone_depth * (radius - ring.rho) / (radius - coil_radius);
            ring.first = patches.far.size();
            ring.count = s;
            for (unsigned p = 0; p < s; ++p) {
                const double theta = (p + 0.5) * 2.0 * kPi / s;
                const double x = cx + ring.rho * std::cos(theta);
                const double y = cy + ring.rho * std::sin(theta);
                const double r = std::sqrt((mic_x - x) * (mic_x - x) + y * y + (mic_d - z) * (mic_d - z));
                patches.add(r, ring.area / s, (mic_d - z) / r, a_pattern, b_pattern, dk, theta);
            }
            rings.push_back(ring);
        }
        if (i == 0) first_rings = rings.size();
    }

    // t.piston makes every cone rigid, so break-up modes, cone wave and cap resonance all drop out
    // together.
    const bool breakup = full && !t.piston;
    const std::vector<BreakupMode> modes = breakup ? breakup_modes(*this, t) : std::vector<BreakupMode>{};
    // sin(n pi (rho - coil) / L) per first-cone ring and mode; zero for rings inside the neck.
    std::vector<double> mode_shape(first_rings * modes.size(), 0.0);
    for (std::size_t j = 0; j < first_rings; ++j)
        if (rings[j].rho > coil_radius)
            for (std::size_t k = 0; k < modes.size(); ++k)
                mode_shape[j * modes.size() + k] = std::sin(modes[k].radial * kPi * (rings[j].rho - coil_radius) / neck);

    // A closed or ported box loads the cones through its air modes. An open one has none and gets
    // the rear wave instead, so the two never act together.
    const std::vector<BoxMode> box = full && (back == 1 || back == 3) ? box_modes(*this, t) : std::vector<BoxMode>{};
    const double box_z0 = 0.03 * std::pow(radius / 0.13, 2.5);
    // The way round the cabinet from the back to the microphone: distance, half the width and the
    // depth. A 1x12 at 1 cm gives 0.03 + 0.18 + 0.24 = 0.45 m.
    const double back_path = mic_d + 0.5 * (columns * std::max(spacing, 2.0 * radius) + 0.1) + box_depth;

    std::vector<Complex> out(n / 2 + 1, Complex{});
    std::vector<Complex> ring_sum(rings.size());
    // Left empty without break-up, which also switches off the angular sums and the mode loop
    // below.
    std::vector<std::array<Complex, 3>> ring_angular(breakup ? first_rings : 0);
    std::vector<Complex> mode_response(modes.size());

    // Bin 0 stays zero: the near-field term divides by k, and the box and drive terms would divide
    // by zero as well.
    for (std::size_t bin = 1; bin <= n / 2; ++bin) {
        const double f = static_cast<double>(bin) * df;
        if (f > kTopHz) break;
        const double omega = 2.0 * kPi * f;
        const double k = omega / kSound;

        // Each ring's patch sums, advancing every phasor to the next bin on the way.
        for (std::size_t j = 0; j < rings.size(); ++j) {
            const Ring& ring = rings[j];
            double far_re = 0.0, far_im = 0.0, near_re = 0.0, near_im = 0.0;
            // Per angular order: the far and near sums weighted by cos(m theta).
            std::array<double, 12> ang{};
            const bool angular = j < ring_angular.size();
            for (std::size_t p = ring.first; p < ring.first + ring.count; ++p) {
                const double pr = patches.ph_re[p], pi = patches.ph_im[p];
                const double fr = pr * patches.far[p], fi = pi * patches.far[p];
                const double nr = pr * patches.near[p], ni = pi * patches.near[p];
                far_re += fr;
                far_im += fi;
                near_re += nr;
                near_im += ni;
                if (angular) {
                    for (int m = 0; m < 3; ++m) {
                        const double c = patches.angular[m][p];
                        ang[4 * m] += fr * c;
                        ang[4 * m + 1] += fi * c;
                        ang[4 * m + 2] += nr * c;
                        ang[4 * m + 3] += ni * c;
                    }
                }
                // Complex multiplication by the step. It uses the copies pr and pi because ph_re
                // is overwritten before ph_im is worked out.
                patches.ph_re[p] = pr * patches.st_re[p] - pi * patches.st_im[p];
                patches.ph_im[p] = pr * patches.st_im[p] + pi * patches.st_re[p];
            }
            // phasor * (far - i near / k), summed.
            ring_sum[j] = {far_re + near_im / k, far_im - near_re / k};
            if (angular)
                for (int m = 0; m < 3; ++m)
                    ring_angular[j][m] = {ang[4 * m] + ang[4 * m + 3] / k, ang[4 * m + 1] - ang[4 * m + 2] / k};
        }

        // The bending wave on the cone, as a velocity relative to the voice coil's.
        const double kb = std::sqrt(f / t.fb) * kPi / (2.0 * neck);
        const Complex kappa{t.eta * kb / 2.0, kb};
        // The wave's round trip to the rim and back. Dividing by 1 + g below makes the velocity
        // exactly 1 at the coil, where x = 0. With a positive t.refl the trip returns inverted at
        // t.fb, so the divisor dips and the cone resonates.
        const Complex g = t.refl * std::exp(-2.0 * kappa * neck);
        const Complex d = 1.0 + g;
        // Moves with the coil at low frequencies and reaches magnitude t.qcap at t.fcap.
        const Complex cap_v = 1.0 / (1.0 - (f / t.fcap) * (f / t.fcap) + kI * (f / (t.fcap * t.qcap)));
        const auto velocity = [&](const Ring& ring) -> Complex {
            if (t.piston) return 1.0;
            if (ring.cap) return cap_v;
            const double x = std::max(ring.rho - coil_radius, 0.0);
            return (std::exp(-kappa * x) + t.refl * std::exp(-kappa * (2.0 * neck - x))) / d;
        };

        for (std::size_t m = 0; m < modes.size(); ++m) {
            // A band-pass that vanishes far from the mode's frequency and equals its strength
            // exactly on it.
            const double v = f / modes[m].f, z = v / modes[m].q;
            mode_response[m] = modes[m].strength * kI * z / (1.0 - v * v + kI * z);
        }

        // u collects what reaches the microphone from all cones; v1 is the volume velocity of the
        // first cone alone, needed for the rear wave.
        Complex u{}, v1{};
        for (std::size_t j = 0; j < rings.size(); ++j) {
            const Complex v = velocity(rings[j]);
            u += v * ring_sum[j];
            if (j < first_rings) v1 += v * rings[j].area;
        }
        for (std::size_t j = 0; j < ring_angular.size(); ++j) {
            if (rings[j].rho <= coil_radius) continue;
            for (std::size_t m = 0; m < modes.size(); ++m)
                u += mode_shape[j * modes.size() + m] * mode_response[m] * ring_angular[j][modes[m].angular - 1];
        }

        // The load the cone puts on the coil: a share t.mlight moves as rigid mass, the rest as
        // the reflecting wave line. Dividing by it turns velocities relative to the coil into the
        // response to a constant driving force.
        const Complex zc = t.piston ? Complex{1.0}
                                    : (1.0 - t.mlight) * (1.0 - g) / ((1.0 + g) * neck * kappa) + t.mlight;
        const Complex front = kI * kAir * f * u / zc;

        Complex behind{};
        if (back == 2) {
            const Complex volume = t.piston ? Complex{kPi * radius * radius} : v1 / zc;
            // The minus sign is there because the back of a cone pushes while its front pulls. All
            // speakers are lumped into one source with the first cone's motion, its level falling
            // from 0.5 at low frequencies to 0.35 at 800 Hz.
            behind = -kI * (kAir * omega * speakers / (4.0 * kPi * back_path)) *
                     (0.5 / std::sqrt(1.0 + (f / 800.0) * (f / 800.0))) * volume *
                     std::exp(-kI * (k * back_path));
        }

        Complex loading{1.0};
        if (!box.empty()) {
            // Cone mass and suspension loss as a mechanical impedance divided by i. The mode sum
            // below uses the same convention, so the two can be added directly.
            const Complex z0 = box_z0 * Complex{omega, -2.0 * kPi * resonance_hz / q_mech};
            double y_re = 0.0, y_im = 0.0;
            for (const BoxMode& m : box) {
                const double a = m.omega * m.omega - omega * omega;
                const double b = omega * m.omega / m.q;
                const double s = m.g * omega / (a * a + b * b);
                y_re += s * a;
                y_im -= s * b;
            }
            // The share of the driving force left to move the cone; it dips where a box mode
            // pushes back hardest.
            loading = z0 / (z0 + Complex{y_re, y_im});
        }

        const Complex drive = voltage_drive ? drive_divider(*this, omega) : Complex{1.0};
        out[bin] = (front + behind) * microphone(mic, f) * loading * drive;
    }
    return out;
}

}  // namespace orvik::cab
