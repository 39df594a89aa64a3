/*
 * Simulates a felt hammer on the note's partials and gives each a starting amplitude and phase.
 * strike_table is the way in: it points w.strike at an empty table, at one kept in the model's
 * cache, or at a new one made by simulate. The decay rates, hammer and levels in Work must be set
 * before it runs. The simulation works in the scratch's lists, which the next one overwrites.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "piano_engine/hammer/strike.hpp"
#include "piano_engine/model/note_work.hpp"

namespace piano_engine::model::note {
namespace {

constexpr double PI = std::numbers::pi;
constexpr int CONTACT_POINTS = 2000;
constexpr double LONGEST_CONTACT_S = 0.03;
// The string can swing back and touch the hammer again, so a shorter gap does not count as
// release.
constexpr double RELEASE_GAP_S = 0.002;

// Spectral tilt of the strike by key, (f / f0) exponent.
constexpr std::array<Point, 6> TILT{{{0, 0.8}, {30, 0.383}, {36, 0.21}, {50, 0}, {60, -0.676}, {87, -3.8}}};

double sinc(double z) noexcept { return std::fabs(z) < 1e-9 ? 1.0 : std::sin(z) / z; }

// The table into `table`, working in the scratch's lists.
void simulate(Work& w, StrikeTable& table) {
    const std::size_t most = w.limits.partials;
    table.clear();
    // Leaves the table empty when not even the first partial fits under the ceiling.
    if (most == 0 || w.f0 * std::sqrt(1.0 + w.B) > w.f_max) return;

    std::vector<double>& f = w.s.frequencies;
    f.clear();
    for (std::size_t n = 1; n <= most; ++n) {
        const double nn = static_cast<double>(n);
        const double fn = nn * w.f0 * std::sqrt(1.0 + w.B * nn * nn);
        if (fn > w.f_max) break;
        f.push_back(fn);
    }
    const std::size_t count = f.size();
    const double ceiling = w.knob("hf_ceiling");
    const double rate = w.model.rate;
    // Four steps per sample: at 48000 Hz the longest contact takes about 5760 of them.
    const double dt = 1.0 / (4.0 * rate);
    const double k = static_cast<double>(w.k);

    std::vector<hammer::strike::ModeStep>& modes = w.s.modes;
    modes.resize(count);
    std::vector<double>&sigma = w.s.sigma, &shape = w.s.shape, &q = w.s.q, &qd = w.s.qd;
    sigma.resize(count);
    shape.resize(count);
    q.assign(count, 0.0);
    qd.assign(count, 0.0);
    const double width_share = (0.022 - 0.012 * k / 87.0);
    // Doubles about every 13 keys downwards from 0.05 at key 87 and reaches the 1.95 cap at key
    // 18.
    const double string_length = std::min(0.05 * std::exp2((87.0 - k) * 0.92 / 12.0), 1.95);
    const double width = width_share / string_length;
    const double position = w.knob("strike_position");
    for (std::size_t i = 0; i < count; ++i) {
        const double loss = ceiling > 0 ? w.b * f[i] * f[i] / (1.0 + (f[i] / ceiling) * (f[i] / ceiling)) : w.b * f[i] * f[i];
        // r_w mixes two prompt rates: in one R speeds up the whole loss, in the other only its
        // frequency-independent part.
        sigma[i] = (1.0 - w.r_w) * w.R * (w.a + loss) + w.r_w * (w.R * w.a + loss);
        const double omega = 2.0 * PI * f[i];
        const double damped = std::sqrt(std::max(1e-9, omega * omega - sigma[i] * sigma[i]));
        // Decay and rotation over one step are worked out once here, since the loop below uses
        // them thousands of times.
        modes[i] = {std::exp(-sigma[i] * dt), std::cos(damped * dt), std::sin(damped * dt), damped, sigma[i]};
        const double n = static_cast<double>(i + 1);
        // How strongly the hammer drives a partial, and how much that partial moves under it. A
        // strike position of 1/8 puts partial 8 at a node, so its share is practically 0.
        shape[i] = sinc(n * PI * width / 2.0) * std::sin(n * PI * position);
    }

    // The hammer: a mass on a felt spring whose force grows as compression^p.
    const double una_corda = w.knob("una_corda");
    std::size_t struck = strings_of(w.k);
    if (w.k >= 8 && una_corda > 0 && w.soft) struck -= 1;
    struck = std::max<std::size_t>(struck, 1);
    const double speed = 0.4 * std::pow(12.0, w.v);
    // 0.5 is neutral; 1 makes the felt ten times stiffer and 0 ten times softer.
    double hardness = std::pow(10.0, 2.0 * (w.knob("hardness") - 0.5));
    if (w.soft) hardness *= 1.0 - 0.6 * una_corda;
    const double p0 = felt_exponent(w.k);
    const double p = p0 + w.knob("velocity_brightness") - 0.6;
    const double J = w.model.contact_integral(w.k);
    const double contact = std::pow(0.175, k / 87.0) * 0.004 * 1.5;
    const double h_hat = std::pow(contact / J, p0 + 1.0);
    const double mass = 0.011 - 0.0055 * k / 87.0;
    // Stiffness is derived from a wanted contact time, 6 ms at key 0 falling to 1.05 ms at key 87,
    // through the contact integral J. It uses p0, so velocity_brightness bends the force curve
    // without entering this derivation.
    const double stiffness = hardness * 6.75 * mass * (p0 + 1.0) / h_hat;
    const double modal_mass = static_cast<double>(struck) * 0.5 * string_length * 800.0 /
                              ((2.0 * string_length * w.f0) * (2.0 * string_length * w.f0));

    double X = 0, V = speed, t = 0, last = 0;
    int contacts = 0;
    bool touching = false;
    do {
        double y = 0;
        for (std::size_t i = 0; i < count; ++i) y += q[i] * shape[i];
        const double delta = X - y;
        double force = delta > 0 ? stiffness * std::pow(delta, p) : 0.0;
        if (force > 0) {
            if (!touching) ++contacts;
            touching = true;
            last = t;
        } else {
            // Ends once the hammer has touched, has been clear for the gap and is moving away;
            // otherwise the loop runs to the longest contact.
            if (contacts > 0 && t - last > RELEASE_GAP_S && V < 0) break;
            touching = false;
            force = 0;
        }
        hammer::strike::modes_step(modes, shape, force, modal_mass, q, qd);
        // Velocity is stepped before position, and the position uses the new velocity; swapping
        // them changes the integration scheme.
        V = V - (force / mass) * dt;
        t = t + dt;
        X = X + dt * V;
    } while (t < LONGEST_CONTACT_S);

    double tilt = along_keys(TILT, k, false);
    if (ceiling > 0) tilt += 0.6 * std::clamp((k - 50.0) / 37.0, 0.0, 1.0);
    table.resize(count);
    double rule = 0, strike = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double n = static_cast<double>(i + 1);
        const double omega = modes[i].omega;
        // The state at time t is carried back to the strike's start: the amplitude regains its
        // decay through exp(sigma * t) and the phase loses t * omega. A free ring begun at 0 thus
        // meets the simulated motion at release.
        const double xi = -(q[i] * sigma[i] + qd[i]) / omega;
        const double amplitude = std::exp(sigma[i] * t) * std::sqrt(xi * xi + q[i] * q[i]) * n;
        double phase = std::fmod(PI / 2.0 + ((i + 1) % 2 == 1 ? PI : 0.0) + std::atan2(xi, q[i]) - t * omega, 2.0 * PI);
        if (phase < 0) phase += 2.0 * PI;
        const double tilted = amplitude / (1.0 + (70.0 / f[i]) * (70.0 / f[i])) * std::pow(f[i] / w.f0, tilt);
        table[i] = {tilted, phase};
        const double e = w.model.excitation(static_cast<unsigned>(i + 1), f[i], w.hammer);
        rule += e * e;
        strike += tilted * tilted;
    }
    // Scales the table to the rule's total power, so the simulation changes the balance between
    // partials but not the loudness.
    const double g = strike > 0 ? std::sqrt(rule / strike) : 0.0;
    for (auto& entry : table) entry[0] *= g;
}

// A shared empty table, so w.strike has something to point at when the hammer model is off.
const StrikeTable NO_STRIKE;

}  // namespace

double felt_exponent(std::size_t key) noexcept { return 2.3 + 0.7 * static_cast<double>(key) / 87.0; }

// Midpoint sum of 2 / sqrt(1 - s^(p0 + 1)) over s from 0 to 1. Substituting s = 1 - u^2 removes
// the infinite end point: near u = 0 the summed term tends to 2 / sqrt(p0 + 1), about 1.1 at key
// 0.
double contact_integral_of(std::size_t key) noexcept {
    const double p0 = felt_exponent(key);
    double sum = 0;
    for (int i = 0; i < CONTACT_POINTS; ++i) {
        const double u = (static_cast<double>(i) + 0.5) / CONTACT_POINTS;
        sum += 2.0 * u / std::sqrt(std::max(1e-15, 1.0 - std::pow(1.0 - u * u, p0 + 1.0)));
    }
    return (2.0 / CONTACT_POINTS) * sum;
}

void strike_table(Work& w) {
    if (!(w.h_m > 0)) {
        w.strike = &NO_STRIKE;
        return;
    }
    // The strike's seed is left out because the simulation draws no random numbers.
    const StrikeKey key{w.k, w.vc, w.soft, w.limits.partials};
    if (const StrikeTable* kept = w.model.strikes.find(key)) {
        w.strike = kept;
        return;
    }
    // The same simulation whoever runs it: a table made in place sounds as one from the cache.
    simulate(w, w.s.strike);
    const StrikeTable* kept = w.s.in_place ? w.model.strikes.keep_in_place(key, w.s.strike) : w.model.strikes.insert(key, w.s.strike);
    // When the cache hands back nothing, the strike uses the scratch's own table, valid until the
    // next simulation refills it.
    w.strike = kept ? kept : &w.s.strike;
}

}  // namespace piano_engine::model::note
