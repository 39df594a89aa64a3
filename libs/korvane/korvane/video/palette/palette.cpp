/*
 * Picks one colour to stand for a picture. The pixels are sampled into coarse RGB bins averaged in
 * L*a*b*, the bins are reduced to at most 16 weighted clusters, and those with enough chroma are
 * scored by lightness, by the share of the picture near their hue and by chroma. The winner keeps
 * its hue while its chroma is lowered until the colour fits sRGB; without a winner a fixed muted
 * colour is used. Nothing is random, so the same pixels give the same colour.
 */
#include "korvane/video/palette/palette.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "korvane/video/draw/rounding.hpp"

namespace korvane::video::palette {
namespace {

// The D65 white point.
constexpr double XN = 0.95047, ZN = 1.08883;
// These are 216/24389 and 24389/27, with which the cube root and the straight line in f meet at
// the threshold without a jump.
constexpr double EPSILON = 0.008856451679035631, KAPPA = 903.2962962962963;

// Undoes the sRGB curve, as the matrix in lab_of holds for linear light only: 128 becomes about
// 0.216.
double linear(std::uint8_t c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double f(double t) { return t > EPSILON ? std::cbrt(t) : (KAPPA * t + 16) / 116; }

Lab lab_of(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8) {
    const double r = linear(r8), g = linear(g8), b = linear(b8);
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / XN;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
    const double z = (0.0193339 * r + 0.119192 * g + 0.9503041 * b) / ZN;
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// Left squared: comparing needs no root, and the seeding uses the square itself as its measure.
double distance2(const Lab& p, const Lab& q) {
    const double dl = p.l - q.l, da = p.a - q.a, db = p.b - q.b;
    return dl * dl + da * da + db * db;
}

struct Cluster {
    Lab centre;
    double weight;
};

// Deterministic k-means over the groups: seeds spread by distance and size, then ten passes.
std::vector<Cluster> clusters(const std::vector<Group>& groups, std::size_t sampled) {
    // No more centres than groups. The list must not be empty, since groups[0] is read below;
    // vivid returns before that.
    const std::size_t k = std::min<std::size_t>(groups.size(), 16);
    std::vector<Lab> centres;
    centres.reserve(k);
    std::vector<double> nearest(groups.size());
    centres.push_back(groups[0].lab);
    for (std::size_t i = 0; i < groups.size(); ++i) nearest[i] = distance2(groups[i].lab, centres[0]);
    while (centres.size() < k) {
        std::size_t best = 0;
        double best_value = -1;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            // Favours groups far from every seed so far, with size counting by its root: a squared
            // distance of 400 with 100 pixels gives 4000 and beats 900 with 4 pixels, which gives
            // 1800. On a tie the later group wins.
            const double value = nearest[i] * std::sqrt(static_cast<double>(groups[i].count));
            if (value >= best_value) best_value = value, best = i;
        }
        centres.push_back(groups[best].lab);
        for (std::size_t i = 0; i < groups.size(); ++i) nearest[i] = std::min(nearest[i], distance2(groups[i].lab, centres.back()));
    }
    std::vector<std::size_t> owner(groups.size());
    std::vector<double> counts(k);
    for (int pass = 0; pass < 10; ++pass) {
        for (std::size_t i = 0; i < groups.size(); ++i) {
            std::size_t best = 0;
            double best_d = distance2(groups[i].lab, centres[0]);
            for (std::size_t c = 1; c < k; ++c) {
                const double d = distance2(groups[i].lab, centres[c]);
                if (d < best_d) best_d = d, best = c;
            }
            owner[i] = best;
        }
        std::vector<Lab> sums(k);
        std::fill(counts.begin(), counts.end(), 0.0);
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const double n = groups[i].count;
            Lab& s = sums[owner[i]];
            s.l += groups[i].lab.l * n, s.a += groups[i].lab.a * n, s.b += groups[i].lab.b * n;
            counts[owner[i]] += n;
        }
        // A centre that owns no group stays where it is, which avoids a division by zero; it may
        // gain groups in a later pass.
        for (std::size_t c = 0; c < k; ++c)
            if (counts[c] > 0) centres[c] = {sums[c].l / counts[c], sums[c].a / counts[c], sums[c].b / counts[c]};
    }
    std::vector<Cluster> out;
    // Weights are shares of the sampled pixels, so `sampled` must come from the same groups call;
    // the thresholds in vivid then hold for a picture of any size.
    for (std::size_t c = 0; c < k; ++c)
        if (counts[c] > 0) out.push_back({centres[c], counts[c] / static_cast<double>(sampled)});
    return out;
}

double hue_degrees(const Lab& c) {
    // atan2 gives -180 to 180 degrees; a negative angle is turned into 0 to 360, so -90 becomes
    // 270.
    double h = std::atan2(c.b, c.a) * 180.0 / std::numbers::pi;
    if (h < 0) h += 360.0;
    return h;
}

double chroma(const Lab& c) { return std::sqrt(c.a * c.a + c.b * c.b); }

draw::Colour fallback() {
    const double h = 250.0 * std::numbers::pi / 180.0;
    for (double c = 5; c >= 1; c -= 1)
        if (auto out = rgb(60, c * std::cos(h), c * std::sin(h))) return *out;
    if (auto out = rgb(60, 0, 0)) return *out;
    return {128, 128, 128};
}

}  // namespace

std::vector<Group> groups(std::span<const std::uint8_t> rgb, std::size_t* sampled) {
    const std::size_t n = rgb.size() / 3;
    // Bounds the work on large pictures: 1920 × 1080 has 6,220,800 bytes, so the step is 17 and
    // 121,977 pixels are sampled. Below 720,000 bytes each pixel is.
    const std::size_t step = std::max<std::size_t>(1, rgb.size() / 360000);
    struct Sum {
        double l = 0, a = 0, b = 0;
        std::uint32_t count = 0;
    };
    std::vector<Sum> sums(32768);
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; i += step, ++m) {
        const std::uint8_t* p = rgb.data() + i * 3;
        const Lab c = lab_of(p[0], p[1], p[2]);
        // The key joins the top five bits of each channel, giving 0 to 32767: (255, 128, 0) falls
        // into 31 * 1024 + 16 * 32 + 0 = 32256.
        Sum& s = sums[(p[0] / 8u) * 1024u + (p[1] / 8u) * 32u + p[2] / 8u];
        s.l += c.l, s.a += c.a, s.b += c.b, ++s.count;
    }
    if (sampled != nullptr) *sampled = m;
    std::vector<Group> out;
    for (const Sum& s : sums)
        if (s.count > 0) out.push_back({{s.l / s.count, s.a / s.count, s.b / s.count}, s.count});
    // The order affects the result, since the first group becomes the first seed in clusters.
    // Groups equal in count and lightness keep their key order.
    std::stable_sort(out.begin(), out.end(), [](const Group& x, const Group& y) {
        if (x.count != y.count) return x.count > y.count;
        return std::strong_order(x.lab.l, y.lab.l) < 0;
    });
    return out;
}

draw::Colour vivid(std::span<const std::uint8_t> pixels) {
    std::size_t sampled = 0;
    const auto found = groups(pixels, &sampled);
    if (found.empty()) return fallback();
    std::vector<Cluster> candidates;
    // Below a chroma of 10 a colour is close to grey and its hue means little, so such clusters
    // neither compete nor add to a family.
    for (const auto& c : clusters(found, sampled))
        if (chroma(c.centre) >= 10) candidates.push_back(c);

    // The weight of all candidates within 15 degrees of each one's hue, itself included, so that a
    // colour split over several clusters isn't underrated.
    std::vector<double> family(candidates.size(), 0.0);
    double largest = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const double h = hue_degrees(candidates[i].centre);
        for (const auto& other : candidates) {
            const double d = std::abs(hue_degrees(other.centre) - h);
            // Takes the shorter way round the circle: hues of 355 and 5 differ by 350 one way and
            // 10 the other, so they are one family.
            if (std::min(d, 360.0 - d) <= 15.0) family[i] += other.weight;
        }
        largest = std::max(largest, family[i]);
    }
    largest = std::max(largest, 0.000000001);

    const Cluster* winner = nullptr;
    double best = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (family[i] < 0.02) continue;
        const Lab& c = candidates[i].centre;
        // The parts add up to at most 1: a lightness of 55, the largest family and a chroma of 40
        // give 0.25 + 0.3 + 0.225 = 0.775. Chroma above 80 earns nothing more.
        const double score = 0.25 * (1 - std::abs(c.l - 55) / 55) + 0.3 * family[i] / largest +
                             0.45 * std::min(chroma(c) / 80, 1.0);
        if (winner == nullptr || score >= best) best = score, winner = &candidates[i];
    }
    if (winner == nullptr) return fallback();

    // The winner's hue, at a lightness that reads over dark and light themes and as much chroma
    // as sRGB allows up to its own (at least 60).
    const double l = std::clamp(winner->centre.l, 45.0, 65.0);
    const double h = hue_degrees(winner->centre) * std::numbers::pi / 180.0;
    // Scaling a and b together leaves the hue alone, so only chroma is given up, one unit a turn,
    // until rgb accepts the colour.
    for (double r = std::max(chroma(winner->centre), 60.0); r > 0; r -= 1)
        if (auto out = rgb(l, r * std::cos(h), r * std::sin(h))) return *out;
    if (auto out = rgb(l, 0, 0)) return *out;
    return {128, 128, 128};
}

std::optional<draw::Colour> rgb(double l, double a, double b) {
    const double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    const auto t = [](double v) {
        const double cube = v * v * v;
        // Tests the cube against the threshold f applies to its input, so a value returns through
        // the branch it came by.
        return cube > EPSILON ? cube : (116 * v - 16) / KAPPA;
    };
    const double x = XN * t(fx), y = t(fy), z = ZN * t(fz);
    const std::array<double, 3> lin = {3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
                                       -0.969266 * x + 1.8760108 * y + 0.041556 * z,
                                       0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
    std::array<std::uint8_t, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        // Written as a negation so that NaN is refused too. The margin of 0.001 lets through small
        // rounding errors at the edge of sRGB, which the clamp then removes.
        if (!(lin[i] >= -0.001 && lin[i] <= 1.001)) return std::nullopt;
        const double v = std::clamp(lin[i], 0.0, 1.0);
        const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        out[i] = static_cast<std::uint8_t>(std::clamp(draw::round_away(e * 255), 0.0, 255.0));
    }
    return draw::Colour{out[0], out[1], out[2]};
}

}  // namespace korvane::video::palette
