/*
 * Builds the tables that valve and rectifier evaluation interpolates in, and computes softplus and
 * its powers. Curve objects hold slopes scaled by their grid spacing, while the plain softplus
 * tables hold true slopes and are read by hermite64. Valve tables and the grid curve live in one
 * locked registry keyed by text; the rectifier curve and the softplus tables are function-local
 * statics, built on first use. A builder fills a curve's points and seals it before handing it
 * out.
 */
#include "orvik/tube/tables.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "korvane_base/number_text.hpp"
#include "orvik/fastmath.hpp"

namespace orvik::tube {

namespace kept {
Registry KEPT;
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// ln(1 + e^x) and the logistic sigma(x), with the platform's functions; the tables that use
// this treat arguments above 40 as the identity before calling it.
std::pair<double, double> exact_softplus(double x) {
    // log1p keeps the digits of a tiny e that 1 + e would round away: at x = -30, e is about
    // 9.4e-14. Far larger arguments must stay out, because once e overflows (x above about 709)
    // the sigma becomes inf / inf.
    const double e = std::exp(x);
    return {std::log1p(e), e / (1.0 + e)};
}

// softplus and sigma for the tables that saturate above 40.
std::pair<double, double> clamped_softplus(double y) {
    // By 40 the missing ln(1 + e^-40), about 4e-18, is far below the spacing of doubles there, so
    // the identity with slope 1 loses nothing.
    if (y > 40.0) return {y, 1.0};
    return exact_softplus(y);
}

// Returns a curve with room reserved but no points. The caller must append exactly (x1 - x0) *
// per_volt + 1 of them and then call seal, which takes the last index from the number of points,
// not from x1.
template <std::size_t N>
Curve<N> make_curve(double x0, double x1, double per_volt, std::size_t count) {
    Curve<N> c;
    c.x0 = x0;
    c.x1 = x1;
    c.inv_step = per_volt;
    c.points.reserve(count * 2 * N);
    return c;
}

// (w softplus(x/w))^1.5 with w = width, over [x0, x1] at per_volt points per volt: the grid
// and rectifier conduction curves. The last point sits where the curve has become x^1.5 in
// practice.
Curve<1> power_three_halves(double width, double x0, double x1, double per_volt) {
    // One point more than there are intervals: the grid curve gets (30 + 2) * 64 + 1 = 2049.
    const auto count = static_cast<std::size_t>((x1 - x0) * per_volt) + 1;
    auto c = make_curve<1>(x0, x1, per_volt, count);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const double x = x0 + static_cast<double>(i) / per_volt;
        const auto [s, sig] = clamped_softplus(x / width);
        const double w = width * s;
        c.points.push_back(std::pow(w, 1.5));
        // The chain rule gives 1.5 sqrt(w) sigma per volt, as the width cancels; dividing by
        // per_volt makes it the slope per step that Curve stores.
        c.points.push_back(1.5 * std::sqrt(w) * sig / per_volt);
    }
    c.points.push_back(std::pow(x1, 1.5));
    c.points.push_back(1.5 * std::sqrt(x1) / per_volt);
    c.seal();
    return c;
}

Curve<1> build_grid() { return power_three_halves(0.1, -2.0, 30.0, 64.0); }

// softplus(u)^ex over the Koren argument, -30 .. 40 at 64 points per volt.
Curve<1> build_sp(double ex) {
    // 70 units at 64 points each make 4480 intervals and so 4481 points; the last, at 40, is
    // written separately with softplus taken as the identity.
    auto c = make_curve<1>(-30.0, 40.0, 64.0, 4481);
    for (int i = 0; i < 4480; ++i) {
        const double x = -30.0 + i / 64.0;
        const auto [s, sig] = exact_softplus(x);
        c.points.push_back(std::pow(s, ex));
        c.points.push_back(ex * std::pow(s, ex - 1.0) * sig / 64.0);
    }
    c.points.push_back(std::pow(40.0, ex));
    c.points.push_back(ex * std::pow(40.0, ex - 1.0) / 64.0);
    c.seal();
    return c;
}

std::unique_ptr<const TriodeTab> build_triode(double ex, double kp, double kvb, const Curve<1>* grid) {
    auto t = std::make_unique<TriodeTab>();
    t->sp = build_sp(ex);
    t->plate = make_curve<2>(0.0, 1024.0, 1.0, 1025);
    auto& p = t->plate.points;
    // The point at 0 V is written by hand, since ex * f / vp would be 0 / 0 there. With a spacing
    // of 1 V, the slopes in this curve need no scaling.
    p.insert(p.end(), {0.0, 0.0, 1.0 / std::sqrt(kvb), 0.0});
    for (int v = 1; v <= 1024; ++v) {
        const double vp = v;
        const double f = std::pow(vp / kp, ex);
        const double q = vp * vp + kvb;
        p.insert(p.end(), {f, ex * f / vp, 1.0 / std::sqrt(q), -vp / std::pow(q, 1.5)});
    }
    t->plate.seal();
    t->grid = grid;
    return t;
}

std::unique_ptr<const PentodeTab> build_pentode(double ex, double kp, double kvb, const Curve<1>* grid) {
    auto t = std::make_unique<PentodeTab>();
    t->sp = build_sp(ex);

    t->screen_pow = make_curve<1>(1.0, 1025.0, 1.0, 1025);
    for (int v = 1; v <= 1025; ++v) {
        const double vg2 = v;
        const double w = std::pow(vg2 / kp, ex);
        t->screen_pow.points.insert(t->screen_pow.points.end(), {w, ex * w / vg2});
    }

    t->knee = make_curve<1>(-40.0, 1000.0, 2.0, 2081);
    for (int i = 0; i <= 2080; ++i) {
        const double x = -40.0 + i / 2.0;
        const auto [s, sig] = clamped_softplus(x / 2.0);
        const double a = 2.0 * s / kvb;
        // With a = 2 softplus(x/2) / kvb, the inner halves cancel and da/dx is sigma / kvb; the
        // trailing 0.5 is the grid spacing of half a volt, not part of the derivative.
        t->knee.points.insert(t->knee.points.end(), {std::atan(a), sig / ((a * a + 1.0) * kvb) * 0.5});
    }

    t->screen_sp = make_curve<1>(-30.0, 200.0, 8.0, 1841);
    for (int j = 0; j < 1840; ++j) {
        const double x = -30.0 + j / 8.0;
        const auto [s, sig] = clamped_softplus(x);
        t->screen_sp.points.insert(t->screen_sp.points.end(),
                                   {std::pow(s, ex), ex * std::pow(s, ex - 1.0) * sig / 8.0});
    }
    t->screen_sp.points.insert(t->screen_sp.points.end(),
                               {std::pow(200.0, ex), ex * std::pow(200.0, ex - 1.0) / 8.0});
    t->screen_pow.seal();
    t->knee.seal();
    t->screen_sp.seal();
    t->grid = grid;
    return t;
}

// Finds the entry with this key holding a table of type T, or builds and appends one.
// The caller holds the registry lock.
template <class T, class Build>
const T& find_or_build(std::string_view key, Build build) {
    using Ptr = std::unique_ptr<const T>;
    // A linear search that matches on both key and table type. The build runs while the lock is
    // held, so threads asking for the same valve at once get one table, and a build must not take
    // the lock again.
    for (auto& [k, table] : kept::KEPT.entries)
        if (k == key)
            if (auto* p = std::get_if<Ptr>(&table)) return **p;
    Ptr made = build();
    // The reference is to the heap object, so it survives both the move into the registry and
    // later growth of the entries vector.
    const T& ref = *made;
    kept::KEPT.entries.emplace_back(std::string(key), std::move(made));
    return ref;
}

// Only the constants the tables are built from go into the key; mu, kg1 and kg2 are applied at
// evaluation. The EL34 and the 6550 therefore share "pentode" tables, both having ex 1.35, kp 60
// and kvb 24.
std::string table_key(std::string_view kind, double ex, double kp, double kvb) {
    using korvane_base::number_text;
    return fmt::format("{} {} {} {}", kind, number_text(ex), number_text(kp), number_text(kvb));
}

// The true-derivative softplus tables share the abscissae x = -30 + i/64, i = 0 .. 4481.
constexpr std::size_t kSoftplusPoints = 4482;

struct PowTable {
    double p;
    std::vector<double> points;  // (value, true derivative) pairs
};

struct SoftplusTables {
    std::vector<double> plain;  // (softplus, sigma) pairs
    std::array<PowTable, 4> pow;  // the named valves' exponents, ascending
};

const SoftplusTables& softplus_tables() {
    static const SoftplusTables tables = [] {
        SoftplusTables t;
        t.plain.reserve(2 * kSoftplusPoints);
        for (std::size_t i = 0; i < kSoftplusPoints; ++i) {
            const auto [s, sig] = exact_softplus(-30.0 + static_cast<double>(i) / 64.0);
            t.plain.push_back(s);
            t.plain.push_back(sig);
        }
        const std::array<double, 4> exps{1.3, 1.31, 1.35, 1.4};
        for (std::size_t k = 0; k < exps.size(); ++k) {
            const double p = exps[k];
            t.pow[k].p = p;
            t.pow[k].points.reserve(2 * kSoftplusPoints);
            for (std::size_t i = 0; i < kSoftplusPoints; ++i) {
                const auto [s, sig] = exact_softplus(-30.0 + static_cast<double>(i) / 64.0);
                t.pow[k].points.push_back(std::pow(s, p));
                t.pow[k].points.push_back(p * std::pow(s, p - 1.0) * sig);
            }
        }
        return t;
    }();
    return tables;
}

// Cubic Hermite in basis form over a true-derivative table at spacing 1/64, -30 < x < 40.
std::pair<double, double> hermite64(const std::vector<double>& pts, double x) {
    constexpr double h = 1.0 / 64.0;
    const double u = (x + 30.0) * 64.0;
    std::size_t i = 0;
    // The last usable interval is 4480, which starts at x = 40 and reads the extra point at 40 +
    // 1/64. The clamps keep the index inside the table even for NaN, which falls to interval 0 and
    // comes out as NaN.
    if (u >= static_cast<double>(kSoftplusPoints - 2)) i = kSoftplusPoints - 2;
    else if (u > 0.0) i = static_cast<std::size_t>(static_cast<std::int64_t>(u));
    const double t = u - static_cast<double>(i);
    const double y0 = pts[2 * i], d0 = pts[2 * i + 1], y1 = pts[2 * i + 2], d1 = pts[2 * i + 3];
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double value = (2.0 * t3 - 3.0 * t2 + 1.0) * y0 + (t3 - 2.0 * t2 + t) * h * d0 +
                         (3.0 * t2 - 2.0 * t3) * y1 + (t3 - t2) * h * d1;
    const double deriv = (6.0 * t2 - 6.0 * t) * (y0 - y1) / h + (3.0 * t2 - 4.0 * t + 1.0) * d0 +
                         (3.0 * t2 - 2.0 * t) * d1;
    return {value, deriv};
}

}  // namespace

const Curve<1>& grid_curve() {
    // The static keeps the address after the first call, so only that call takes the registry
    // lock; making it with the lock already held would deadlock.
    static const Curve<1>* const grid = [] {
        std::lock_guard guard(kept::KEPT.lock);
        return &find_or_build<Curve<1>>("grid", [] { return std::make_unique<const Curve<1>>(build_grid()); });
    }();
    return *grid;
}

const Curve<1>& rectifier_curve() {
    static const Curve<1> curve = power_three_halves(0.3, -6.0, 120.0, 32.0);
    return curve;
}

const TriodeTab& triode_table(double ex, double kp, double kvb) {
    const Curve<1>* grid = &grid_curve();  // takes the registry lock itself
    std::lock_guard guard(kept::KEPT.lock);
    return find_or_build<TriodeTab>(table_key("triode", ex, kp, kvb),
                                    [&] { return build_triode(ex, kp, kvb, grid); });
}

const PentodeTab& pentode_table(double ex, double kp, double kvb) {
    const Curve<1>* grid = &grid_curve();
    std::lock_guard guard(kept::KEPT.lock);
    return find_or_build<PentodeTab>(table_key("pentode", ex, kp, kvb),
                                     [&] { return build_pentode(ex, kp, kvb, grid); });
}

void build_stepping_tables() {
    (void)softplus_tables();
    (void)grid_curve();
    (void)rectifier_curve();
}

std::pair<double, double> softplus(double x) {
    if (x >= 40.0) return {x, 1.0};
    if (x <= -30.0) {
        if (x < -708.0) return {0.0, 0.0};
        // Here e^x stands for both softplus and sigma, which differ from it by a relative 1e-13 at
        // most. Below -708 the result would leave the range of normal doubles, so zero is returned
        // instead.
        const double e = orvik::fastmath::exp(x);
        return {e, e};
    }
    return hermite64(softplus_tables().plain, x);
}

std::pair<double, double> softplus_pow(double x, double p) {
    if (x >= 40.0) {
        const double r = orvik::fastmath::exp(orvik::fastmath::ln(x) * p);
        return {r, p * r / x};
    }
    if (x <= -30.0) {
        const double q = x * p;
        // As x is negative here, q can only pass 709 when p is negative.
        if (q > 709.0) return {kInf, p * kInf};
        const double r = orvik::fastmath::exp(q);
        return {r, p * r};
    }
    // The match is exact equality, so only the four listed exponents use a table. Another exponent
    // goes through logarithms below, where x above -30 keeps s above zero for ln and the division.
    for (const auto& t : softplus_tables().pow)
        if (t.p == p) return hermite64(t.points, x);
    const auto [s, sig] = softplus(x);
    const double r = orvik::fastmath::exp(orvik::fastmath::ln(s) * p);
    return {r, p * r * sig / s};
}

}  // namespace orvik::tube
