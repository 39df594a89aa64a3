/*
 * Evaluates triodes, pentodes and rectifiers, giving currents together with their derivatives by
 * the terminal voltages, and looks valves up by name. A look-up copies constants from a built-in
 * list, has the shared tables built and attaches the valve's own table unless tables are switched
 * off. Evaluation interpolates where the voltages lie on a table's grid and uses closed forms
 * elsewhere, so both paths must describe the same function. Small leakage terms are added last.
 */
#include "orvik/tube/valves.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "orvik/env_text.hpp"
#include "orvik/fastmath.hpp"

namespace orvik::tube {
namespace {

struct GridEval {
    double ig = 0.0;
    double dig = 0.0;
};

// The grid current of a grid driven far positive, past the shared curve: rare, kept out of line.
[[gnu::noinline]] GridEval grid_current_beyond(double n, double grid_gain) {
    const auto [s, sig] = softplus(n / 0.1);
    const double w = 0.1 * s;
    const double root = std::sqrt(w);
    return {grid_gain * (w * root), grid_gain * 1.5 * root * sig};
}

// Grid current above grid_offset, shared by triodes and pentodes (without leakage). Every valve
// evaluation asks for it, and mostly the grid sits below its offset: inlined, that test costs
// no call.
[[gnu::always_inline]] inline GridEval grid_current(double vg, double grid_offset, double grid_gain,
                                                    const Curve<1>* table) {
    const double n = vg - grid_offset;
    // Cutting off at -2 drops only (0.1 e^-20)^1.5, about 3e-15 before the gain, so the step is
    // negligible. Without a table, everything from -2 up takes the out-of-line path.
    if (n < -2.0) return {};
    if (table != nullptr && n < 30.0) {
        const auto [v, d] = table->at(n);
        return {grid_gain * v, grid_gain * d};
    }
    return grid_current_beyond(n, grid_gain);
}

// e^(ex ln(v)) through the fast functions: inf above 709, 0 below -708.
double fast_power(double v, double ex) { return fastmath::exp(ex * fastmath::ln(v)); }

std::string upper_ascii(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Asked at each look-up by name, so a valve already made keeps its table. Only the per-valve
// tables are skipped: softplus, softplus_pow and the rectifier still interpolate in the shared
// ones.
bool tables_off() { return env_text("ORVIK_NOTUBETAB").has_value(); }

}  // namespace

TriodeEval Triode::eval(double vg, double vp) const {
    TriodeEval r;
    const double scale = 2.0 / kg1;
    if (tab != nullptr && vp >= 0.0 && vp < 1024.0) {
        const auto [fs, gs] = tab->plate.at_both(vp);
        const auto [f, df] = fs;
        const auto [g, dg] = gs;
        // The plate current is 2/kg1 * (vp/kp)^ex * softplus(u)^ex. For a 12AX7 at vg = 0, u = 600
        // / 100 = 6 whatever vp is; at vp = 300 this gives 0.0019 * 0.379 * 12.3, about 8.8e-3.
        const double u = kp * (vg * g + 1.0 / mu);
        const auto [p, dp] = (u >= -30.0 && u < 40.0) ? tab->sp.at(u) : softplus_pow(u, ex);
        r.ip = scale * f * p;
        r.dip_dvg = scale * f * dp * kp * g;
        r.dip_dvp = scale * (df * p + f * dp * kp * vg * dg);
    } else if (vp > 0.0) {
        const double g = 1.0 / std::sqrt(vp * vp + kvb);
        const auto [p, dp] = softplus_pow(kp * (1.0 / mu + vg * g), ex);
        double f = 0.0;
        double df = 0.0;
        // Close to zero f and df stay 0, which keeps tiny voltages out of the logarithm and the
        // division by vp.
        if (vp > 1e-9) {
            f = fast_power(vp / kp, ex);
            df = ex * f / vp;
        }
        r.ip = scale * f * p;
        r.dip_dvg = scale * f * dp * kp * g;
        r.dip_dvp = scale * (df * p - dp * f * vg * kp * vp * (g * g * g));
    }
    const auto grid = grid_current(vg, grid_offset, grid_gain, tab != nullptr ? tab->grid : nullptr);
    r.ig = grid.ig;
    r.dig_dvg = grid.dig;

    // The leakage gives a cut-off valve slopes of 1e-9 and 1e-12 instead of zero. Current and
    // slope must change together to stay consistent.
    r.ip += 1e-9 * vp;
    r.dip_dvp += 1e-9;
    r.ig += 1e-12 * vg;
    r.dig_dvg += 1e-12;
    return r;
}

std::array<double, 12> Pentode::eval(double vg, double vg2, double vp) const {
    // The last two slots have no name and stay zero: the grid current here depends on vg alone.
    std::array<double, 12> r{};
    double& ip = r[0];
    double& ig2 = r[1];
    double& ig = r[2];
    double& dip_dvg = r[3];
    double& dip_dvg2 = r[4];
    double& dip_dvp = r[5];
    double& dig2_dvg = r[6];
    double& dig2_dvg2 = r[7];
    double& dig2_dvp = r[8];
    double& dig_dvg = r[9];

    const double scale = 2.0 / kg1;
    // Below 1 V the screen is held at 1 V, so the plate current no longer depends on it.
    const double t = vg2 > 1.0 ? vg2 : 1.0;
    const double u = kp * (vg / t + 1.0 / mu);
    const auto [p, dp] =
        (tab != nullptr && u >= -30.0 && u < 40.0) ? tab->sp.at(u) : softplus_pow(u, ex);

    double w = 0.0;
    double dw = 0.0;
    if (tab != nullptr && t >= 1.0 && t < 1025.0) {
        std::tie(w, dw) = tab->screen_pow.at(t);
    } else {
        w = fast_power(t / kp, ex);
        dw = ex * w / t;
    }

    const double i0 = scale * w * p;
    // The derivative of i0 by vg2: a higher screen voltage raises w but also shrinks vg / t inside
    // u, hence the minus. It is 0 while t is held at 1.
    const double f = vg2 > 1.0 ? scale * (dw * p - w * dp * kp * vg / (t * t)) : 0.0;

    double a = 0.0;
    double da = 0.0;
    if (tab != nullptr && vp >= -40.0 && vp < 1000.0) {
        std::tie(a, da) = tab->knee.at(vp);
    } else {
        const auto [s, sig] = softplus(vp / 2.0);
        const double k = 2.0 * s / kvb;
        a = std::atan(k);
        da = sig / ((k * k + 1.0) * kvb);
    }

    // The total i0 is shared out by the knee angle a. For a 6L6GC (kvb 12) at vp = 0, a = atan(2
    // ln 2 / 12) = 0.115, so the plate gets 0.115 i0 and the screen (1.571 - 0.115) / 2 = 0.728
    // i0.
    if (i0 > 0.0) {
        // What the knee keeps from the plate below its pi/2 limit goes half to the screen.
        const double h = (std::numbers::pi / 2.0 - a) / 2.0;
        const double dg = kp * dp * w * scale / t;
        ip = i0 * a;
        dip_dvg = dg * a;
        dip_dvg2 = f * a;
        dip_dvp = i0 * da;
        ig2 = i0 * h;
        dig2_dvg = dg * h;
        dig2_dvg2 = h * f;
        dig2_dvp = -i0 * da / 2.0;
    }

    const double l = vg + vg2 / mu;
    double s_add = 0.0;
    double ds_add = 0.0;
    if (tab != nullptr && l < 200.0) {
        // Below -30 the term is left at zero, since softplus(l)^ex is then at most about e^-39 for
        // the listed exponents.
        if (l >= -30.0) {
            const auto [v, d] = tab->screen_sp.at(l);
            s_add = v / kg2;
            ds_add = d / kg2;
        }
    } else {
        const auto [s, sig] = softplus(l);
        // softplus returns exactly 0 below -708, which would break both the logarithm and the
        // division by s.
        if (s > 0.0) {
            s_add = fast_power(s, ex) / kg2;
            ds_add = sig * ex * s_add / s;
        }
    }
    ig2 += s_add;
    dig2_dvg += ds_add;
    dig2_dvg2 += ds_add / mu;

    const auto grid = grid_current(vg, grid_offset, grid_gain, tab != nullptr ? tab->grid : nullptr);
    ig = grid.ig;
    dig_dvg = grid.dig;

    ip += 1e-9 * vp;
    dip_dvp += 1e-9;
    ig2 += 1e-9 * vg2;
    dig2_dvg2 += 1e-9;
    ig += 1e-12 * vg;
    dig_dvg += 1e-12;
    return r;
}

std::pair<double, double> Rectifier::eval(double v) const {
    double i = 0.0;
    double di = 0.0;
    if (v < -6.0) {
        // reverse biased: leakage only
    } else if (v < 120.0) {
        const auto [c, dc] = rectifier_curve().at(v);
        i = k * c;
        di = k * dc;
    } else {
        // v / 0.3 is at least 400 here, so softplus returns it unchanged and i becomes k * v^1.5,
        // meeting the curve's last point at 120.
        const auto [s, sig] = softplus(v / 0.3);
        const double w = 0.3 * s;
        const double root = std::sqrt(w);
        i = k * (w * root);
        di = k * 1.5 * root * sig;
    }
    return {i + 1e-9 * v, di + 1e-9};
}

namespace {

struct TriodeType {
    const char* names[2];
    double mu, ex, kg1, kp, c1, c2, c3;
};

struct PentodeType {
    const char* names[3];
    double mu, ex, kg1, kg2, kp, kvb, c1, c2, c3;
};

// Names must be in capitals, as find_type capitalises only the name asked for. An ex outside the
// four exponents in softplus_tables still works but loses the fast table in softplus_pow. Changing
// a number that alters an amplifier's sound calls for raising TRIM_COMPUTATION, or trims measured
// earlier would still be found.
constexpr TriodeType kTriodes[] = {
    {{"12AX7", "ECC83"}, 100, 1.4, 1060, 600, 2.3e-12, 2.4e-12, 0.9e-12},
    {{"12AT7", "ECC81"}, 60, 1.35, 460, 300, 2.7e-12, 2.2e-12, 1.0e-12},
    {{"12AU7", "ECC82"}, 21.5, 1.3, 1180, 84, 2.5e-12, 2.0e-12, 1.0e-12},
    {{"12AY7", "6072"}, 44, 1.35, 1400, 400, 1.3e-12, 1.3e-12, 0.6e-12},
};

constexpr PentodeType kPentodes[] = {
    {{"6L6GC", "6L6", "5881"}, 8.7, 1.35, 1460, 4500, 48, 12, 11e-12, 8e-12, 0.85e-12},
    {{"EL34", "6CA7", nullptr}, 11, 1.35, 650, 4200, 60, 24, 15e-12, 8e-12, 1.0e-12},
    {{"6V6", "6V6GT", nullptr}, 10.7, 1.31, 1672, 4500, 41.16, 12.7, 9e-12, 7.5e-12, 0.7e-12},
    {{"KT88", nullptr, nullptr}, 8.8, 1.35, 730, 4200, 32, 16, 14e-12, 12e-12, 0.85e-12},
    {{"6550", nullptr, nullptr}, 7.9, 1.35, 890, 4200, 60, 24, 14e-12, 12e-12, 0.85e-12},
};

template <class Type>
const Type* find_type(const auto& list, std::string_view name) {
    const std::string key = upper_ascii(name);
    for (const Type& type : list)
        for (const char* n : type.names)
            if (n != nullptr && key == n) return &type;
    return nullptr;
}

}  // namespace

std::optional<Triode> triode_named(std::string_view name) {
    const auto* type = find_type<TriodeType>(kTriodes, name);
    if (type == nullptr) return std::nullopt;
    // Done before the valve is handed out, so that evaluating it never has to build a shared
    // table. An unknown name has already returned without building anything.
    build_stepping_tables();
    Triode t{type->mu, type->ex, type->kg1, type->kp, 300.0, 0.00035, 0.0,
             type->c1, type->c2,  type->c3,  nullptr};
    if (!tables_off()) t.tab = &triode_table(t.ex, t.kp, t.kvb);
    return t;
}

std::optional<Pentode> pentode_named(std::string_view name) {
    const auto* type = find_type<PentodeType>(kPentodes, name);
    if (type == nullptr) return std::nullopt;
    build_stepping_tables();
    Pentode p{type->mu, type->ex, type->kg1, type->kg2, type->kp, type->kvb, 0.00045, 0.0,
              type->c1, type->c2, type->c3,  nullptr};
    // The registry never removes a table, so this plain pointer stays valid in every copy of the
    // valve; left null, eval uses the closed forms.
    if (!tables_off()) p.tab = &pentode_table(p.ex, p.kp, p.kvb);
    return p;
}

}  // namespace orvik::tube
