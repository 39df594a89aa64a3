#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <vector>

#include "korvane_base/numeric.hpp"
#include "korvane_core/reverb/band_noise.hpp"
#include "korvane_core/reverb/room_model.hpp"
#include "korvane_base/splitmix.hpp"

namespace korvane_core::reverb {
namespace {

constexpr double speed_of_sound = 343.0;
constexpr double ln1000 = 6.9078;  // a 60 dB decay in nepers of amplitude

constexpr std::array<double, 9> band_frequency = {63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
// Air absorption per band (m in 1/m), which caps the decay time of the highs in big rooms.
constexpr std::array<double, 9> air_m = {1e-5, 5e-5, 1.5e-4, 3e-4, 5.35e-4, 1.135e-3, 3.385e-3, 0.012, 0.0345};
// Correlation between the two ears per band: the lows arrive nearly in phase, the highs not.
constexpr std::array<double, 9> room_correlation = {0.95, 0.85, 0.6, 0.35, 0.15, 0.08, 0.05, 0.05, 0.05};
constexpr std::array<double, 9> plate_correlation = {0.6, 0.45, 0.3, 0.2, 0.1, 0.05, 0.05, 0.05, 0.05};

// Limits x to [lo, hi] without the precondition of std::clamp (lo above hi gives hi).

std::size_t floor_index(double x) { return korvane_base::saturating_cast<std::size_t>(std::floor(x)); }

struct Vec3 {
    double x, y, z;
};

double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

std::vector<std::vector<float>> room_responses(const dsp::ReverbSpec& spec, const RoomType& room, double rate,
                                               std::uint64_t seed) {
    const dsp::ReverbSpec held = spec.within_knob_ranges();
    const double D = held.decay, S = held.size, P = held.predelay, B = held.brightness, R = rate;
    const bool plate = room.plate;

    // Band decay times: the lows scaled by the low base, the highs by the high base raised more
    // steeply for darker settings, each capped by air absorption.
    const double Dm = std::max(D, 0.05);
    const double b = korvane_base::limit(B, 0.0, 1.0);
    const double p = 2.0 * (1.0 - b);
    const double lo = room.low_base, hi = room.high_base;
    const std::array<double, 9> factor = {std::pow(lo, 1.2), lo,  std::sqrt(lo), 1.0, 1.0, std::pow(hi, p / 2),
                                          std::pow(hi, p),   std::pow(hi, 1.6 * p), std::pow(hi, 2.2 * p)};
    std::array<double, 9> T{};
    for (std::size_t k = 0; k < T.size(); ++k) {
        const double air = plate ? 0.0 : speed_of_sound * air_m[k] / 6.9;
        T[k] = 1.0 / (1.0 / (Dm * factor[k]) + air);
    }
    const double Tmid = (T[3] + T[4]) / 2;
    const double Tmax = *std::max_element(T.begin(), T.end());

    // Geometry and Sabine absorption; the floor absorbs more than the walls (audience, carpet),
    // and in the open air almost everything.
    const double V = 30.0 * room.volume_factor * std::pow(900.0, korvane_base::limit(S, 0.0, 1.0));
    const double scale = std::cbrt(V / (room.length * room.width * room.height));
    const double L = room.length * scale, W = room.width * scale, H = room.height * scale;
    const double A = 2 * (L * W + L * H + W * H);
    const double a = korvane_base::limit(0.161 * V / (Tmid * A), 0.03, 0.8);
    const double a_f = room.open_air ? 0.97 : std::min(2.5 * a, 0.8);
    const double a_w = std::max((a * A - a_f * L * W) / (A - L * W), 0.02);
    const double r_w = std::sqrt(1 - std::min(a_w, 0.8));
    const double r_f = std::sqrt(1 - a_f);

    const double rc = 0.057 * std::sqrt(V / Tmid);
    const double d = std::min(0.55 * L, std::max(1.0, room.distance * rc));
    const double c = plate ? 0.002 : korvane_base::limit(0.001 * std::sqrt(V), 0.004, 0.2);
    const double w = std::max(4 * c, 0.06);

    const std::array<Vec3, 2> sources = {
        Vec3{0.22 * L, korvane_base::limit(W / 2 - 1, 0.3, W - 0.3), std::min(H - 0.3, 1.0)},
        Vec3{0.22 * L, korvane_base::limit(W / 2 + 1, 0.3, W - 0.3), std::min(H - 0.3, 1.0)},
    };
    const double xr = std::min(0.22 * L + d, L - 0.3), zr = std::min(H - 0.2, 1.5);
    const std::array<Vec3, 2> receivers = {
        Vec3{xr, korvane_base::limit(W / 2 - 0.15, 0.2, W - 0.2), zr},
        Vec3{xr, korvane_base::limit(W / 2 + 0.15, 0.2, W - 0.2), zr},
    };
    // Cardioids turned 120 degrees off the room's axis, facing back towards the sources' sides.
    const std::array<Vec3, 2> axes = {Vec3{-0.5, -0.8660254037844386, 0}, Vec3{-0.5, 0.8660254037844386, 0}};

    // Early reflections from image sources of orders 1 to 3, one buffer per source-ear pair.
    std::array<std::vector<double>, 4> early;
    std::array<double, 4> energy{};
    double first = std::numeric_limits<double>::infinity();
    if (!plate && !(0.55 * L < 1)) {
        const double sigma_base = (1.5 - b) * R;
        const double burst_alpha = std::exp(-2.0 * std::numbers::pi * 5000.0 * (B + 0.5) / R);
        for (std::size_t pair = 0; pair < 4; ++pair) {
            const std::size_t src = pair / 2, rcv = pair % 2;
            const Vec3 s = sources[src], m = receivers[rcv], axis = axes[rcv];
            std::vector<double>& buf = early[pair];
            buf.assign(floor_index((w + P + 0.03) * R) + 2, 0.0);
            korvane_base::SplitMix64 scatter(seed ^ 0x9e3779b99beb7c15ULL ^ static_cast<std::uint64_t>(256 * src + rcv));
            std::vector<double> weights, burst;
            for (int nx = -2; nx <= 2; ++nx)
            for (int ny = -2; ny <= 2; ++ny)
            for (int nz = -1; nz <= 1; ++nz)
            for (int mx = 0; mx <= 1; ++mx)
            for (int my = 0; my <= 1; ++my)
            for (int mz = 0; mz <= 1; ++mz) {
                const Vec3 image{(mx ? -s.x : s.x) + 2 * nx * L, (my ? -s.y : s.y) + 2 * ny * W,
                                 (mz ? -s.z : s.z) + 2 * nz * H};
                const Vec3 v{image.x - m.x, image.y - m.y, image.z - m.z};
                const double r = std::sqrt(dot(v, v));
                const int n_w = std::abs(nx) + std::abs(nx - mx) + std::abs(ny) + std::abs(ny - my) + std::abs(nz);
                const int n_f = std::abs(nz - mz);
                const int order = n_w + n_f;
                if (order < 1 || order > 3) continue;
                if (room.open_air && nz != 0) continue;
                const double t = std::max((r - d) / speed_of_sound, 0.0004);
                if (t > w) continue;
                first = std::min(first, t);
                const double g = (0.5 + 0.5 * dot(axis, v) / r) * std::pow(r_w, n_w) * std::pow(r_f, n_f) * d / r;
                energy[pair] += g * g;

                // The specular part: a gaussian pulse, wider for higher orders and darker rooms.
                const double q = (t + P) * R;
                const auto q0 = korvane_base::saturating_cast<std::int64_t>(std::round(q));
                const double sigma = (order * 3e-5 + 2e-5) * sigma_base;
                const auto h = korvane_base::saturating_cast<std::int64_t>(std::ceil(4 * sigma));
                weights.clear();
                double sum = 0.0;
                for (std::int64_t k = -h - 1; k <= h + 1; ++k) {
                    const double x = static_cast<double>(q0 + k) - q;
                    weights.push_back(std::exp(-0.5 * x * x / (sigma * sigma)));
                    sum += weights.back();
                }
                sum = std::max(sum, 1e-12);
                const double specular = std::sqrt(1 - room.scattering) * g;
                for (std::int64_t k = -h - 1; k <= h + 1; ++k) {
                    const std::int64_t at = q0 + k;
                    if (at >= 0 && static_cast<std::uint64_t>(at) < buf.size())
                        buf[static_cast<std::size_t>(at)] += specular * weights[static_cast<std::size_t>(k + h + 1)] / sum;
                }

                // The scattered part: a short decaying burst of low-passed noise after the pulse.
                if (room.scattering > 0) {
                    const double tau = (order * 0.002 + 0.0015) * (0.6 + S) * R;
                    const std::size_t len = floor_index(5 * tau);
                    burst.assign(len, 0.0);
                    double u = 0.0, tail_energy = 0.0;
                    for (std::size_t k = 0; k < len; ++k) {
                        u = burst_alpha * u + (1 - burst_alpha) * scatter.gaussian();
                        const double env = std::exp(-static_cast<double>(k) / tau);
                        burst[k] = env * u;
                        tail_energy += env * env;
                    }
                    const double gain = std::sqrt(room.scattering / (std::max(tail_energy, 1e-12) *
                                                                     (1 - burst_alpha) * (1 - burst_alpha))) * g;
                    for (std::size_t k = 0; k < len; ++k) {
                        const std::int64_t at = q0 + static_cast<std::int64_t>(k);
                        if (at >= 0 && static_cast<std::uint64_t>(at) < buf.size())
                            buf[static_cast<std::size_t>(at)] += burst[k] * gain;
                    }
                }
            }
        }
    }

    // The late level follows from the source distance in critical distances; the early part is
    // scaled to carry the energy that the late tail's fade-in leaves out, over the distance factor.
    const double lambda = (d / rc) * std::sqrt(13.8 / (3 * Tmid * R));
    const double mean_energy = (energy[0] + energy[1] + energy[2] + energy[3]) / 4;
    if (!plate && mean_energy > 0) {
        const double cR = c * R;
        const std::size_t count = floor_index(cR);
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double id = static_cast<double>(i);
            sum += std::exp(-2 * ln1000 * id / (Tmid * R)) * (1 - (id / cR) * (id / cR));
        }
        const double Be = lambda * lambda * sum;
        const double k = std::sqrt(Be / (room.distance * room.distance) / mean_energy);
        for (auto& buf : early)
            for (double& x : buf) x *= k;
    }

    // Late tail: octave-band noise per source, decaying at each band's own time.
    const double onset = P + (plate ? 0.0 : 0.5 * std::min(first, c));
    const std::size_t start = floor_index(onset * R);
    const std::size_t n_ir = floor_index(std::min(1.15 * Tmax + c + onset, 14.0) * R) + 1;
    std::array<std::vector<double>, 4> out;
    for (auto& r : out) r.assign(n_ir, 0.0);
    const auto& correlation = plate ? plate_correlation : room_correlation;
    std::vector<double> noise_a, noise_b;
    for (std::size_t src = 0; src < 2; ++src) {
        korvane_base::SplitMix64 rng(seed ^ (src == 0 ? 0x9e3779b9055b7c15ULL : 0x9e3779b9055b6c15ULL));
        std::vector<double>& left_ear = out[2 * src];
        std::vector<double>& right_ear = out[2 * src + 1];
        for (unsigned band = 0; band < 9; ++band) {
            std::size_t band_start = start;
            if (plate) band_start += floor_index(std::sqrt(1000 / band_frequency[band]) * (S + 0.5) * 0.004 * R);
            const std::size_t room_left = n_ir - 1 > band_start ? n_ir - 1 - band_start : 0;
            const std::size_t n = std::min(room_left, floor_index((1.15 * T[band] + c) * R));
            if (n == 0) continue;
            band_noise(noise_a, rng, n, R, band);
            band_noise(noise_b, rng, n, R, band);
            const double kb = correlation[band];
            const double kb_rest = std::sqrt(1 - kb * kb);
            const double decay = T[band] * R;
            const double cR = c * R;
            for (std::size_t i = 0; i < n; ++i) {
                const double id = static_cast<double>(i);
                const double env = std::exp(-ln1000 * id / decay) * std::min(id / cR, 1.0) * lambda;
                left_ear[band_start + i] += env * noise_a[i];
                right_ear[band_start + i] += env * (kb * noise_a[i] + kb_rest * noise_b[i]);
            }
        }
    }

    // A raised-cosine fade over the last twentieth, so the cut at the end makes no click.
    if (n_ir >= 20) {
        const std::size_t F = n_ir / 20;
        for (auto& r : out)
            for (std::size_t k = 0; k < F; ++k)
                r[n_ir - 1 - k] *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(k) / static_cast<double>(F));
    }

    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t n = std::min(out[i].size(), early[i].size());
        for (std::size_t k = 0; k < n; ++k) out[i][k] += early[i][k];
    }

    // High-pass each response so the room adds no rumble below its own lowest mode.
    const double w0 = 2 * std::numbers::pi * std::min(room.high_pass / R, 0.45);
    const double alpha = std::sin(w0) / std::sqrt(2.0);
    const double cw = std::cos(w0);
    const double hb0 = (1 + cw) / 2 / (1 + alpha), hb1 = -(1 + cw) / (1 + alpha), hb2 = hb0;
    const double ha1 = -2 * cw / (1 + alpha), ha2 = (1 - alpha) / (1 + alpha);
    for (auto& r : out) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& x : r) {
            const double y = hb0 * x + hb1 * x1 + hb2 * x2 - ha1 * y1 - ha2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            x = y;
        }
    }

    // A mono signal on both sources gives each ear unit energy on average.
    double e_left = 0.0, e_right = 0.0;
    for (std::size_t k = 0; k < n_ir; ++k) {
        const double l = out[0][k] + out[2][k], r = out[1][k] + out[3][k];
        e_left += l * l;
        e_right += r * r;
    }
    const double gain = 1.0 / std::max(std::sqrt((e_left + e_right) / 2), 1e-12);
    std::vector<std::vector<float>> result(4);
    for (std::size_t i = 0; i < 4; ++i) {
        result[i].resize(n_ir);
        for (std::size_t k = 0; k < n_ir; ++k) result[i][k] = static_cast<float>(out[i][k] * gain);
    }
    return result;
}

}  // namespace korvane_core::reverb
