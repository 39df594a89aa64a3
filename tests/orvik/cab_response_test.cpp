#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvik/cab/cabinet.hpp"
#include "orvik/cab/correction.hpp"
#include "orvik/cab/response_cache.hpp"

namespace {

using orvik::cab::Cabinet;
using Spectrum = std::vector<std::complex<double>>;

// Sets ORVIK_CAB for one scope and restores what was there.
class CabSwitch {
public:
    explicit CabSwitch(const char* value) {
        if (const char* old = std::getenv("ORVIK_CAB")) old_ = old;
        setenv("ORVIK_CAB", value, 1);
    }
    ~CabSwitch() {
        if (old_) setenv("ORVIK_CAB", old_->c_str(), 1);
        else unsetenv("ORVIK_CAB");
    }

private:
    std::optional<std::string> old_;
};

Cabinet row(std::size_t index, unsigned back = 0, unsigned mic = 0, double place = 0.3) {
    return Cabinet::from_row(orvik::cab::kSpeakerRows[index], back, 1.0, 0.5, mic, 2.0, place, false);
}

TEST(CabSpectrum, EmptyAtDcAndAbove20500Hz) {
    const Spectrum s = row(0).spectrum(48000, 4096, true);
    ASSERT_EQ(s.size(), 2049u);
    EXPECT_EQ(s[0], std::complex<double>{});
    for (std::size_t k = 1750; k <= 2048; ++k) EXPECT_EQ(s[k], std::complex<double>{}) << k;
    for (std::size_t k = 1; k < 1750; ++k) ASSERT_TRUE(std::abs(s[k]) > 0.0 && std::isfinite(std::abs(s[k]))) << k;
}

TEST(CabSpectrum, PistonIgnoresTheConeValues) {
    const Cabinet c = row(2);
    Spectrum plain, tuned, bending;
    {
        CabSwitch s("piston=1");
        plain = c.spectrum(48000, 4096, true);
    }
    {
        CabSwitch s("piston=1,fb=900,eta=0.1,refl=0.2,fcap=2000,qcap=3,mlight=0.5,moden=3,modef0=300,modek=5");
        tuned = c.spectrum(48000, 4096, true);
    }
    bending = c.spectrum(48000, 4096, true);
    EXPECT_EQ(plain, tuned);
    EXPECT_NE(plain, bending);
}

TEST(CabSpectrum, BackWaveAndBoxModes) {
    // Rigid cones leave the box modes as the only difference between the full and the plain model.
    CabSwitch s("piston=1");
    const auto at = [](unsigned back, bool full) { return row(0, back).spectrum(44100, 4096, full); };
    const Spectrum closed = at(1, false), open = at(2, false), ported = at(3, false);
    EXPECT_EQ(closed, ported);
    EXPECT_NE(closed, open);                 // only the open back adds the back wave
    EXPECT_EQ(open, at(2, true));            // no box modes for an open back
    EXPECT_NE(closed, at(1, true));          // box modes for closed
    EXPECT_NE(ported, at(3, true));          // and ported backs
}

// The microphone's filter sections, written out from their definitions.
std::complex<double> mic_filter(unsigned kind, double f) {
    const std::complex<double> i{0.0, 1.0};
    const auto den = [&](double f0, double q) { return 1.0 - (f / f0) * (f / f0) + i * (f / f0) / q; };
    const auto lp = [&](double f0, double q) { return 1.0 / den(f0, q); };
    const auto hp = [&](double f0, double q) { return -(f / f0) * (f / f0) / den(f0, q); };
    const auto pk = [&](double f0, double q, double db) {
        return 1.0 + (std::pow(10.0, db / 20.0) - 1.0) * i * (f / f0) / q / den(f0, q);
    };
    if (kind == 0) return hp(60, 0.6) * pk(2200, 1, 1) * pk(5500, 1.6, 5) * lp(13000, 0.9);
    if (kind == 1) return hp(30, 0.7) * lp(9000, 0.6) * pk(3000, 0.7, -1);
    return hp(25, 0.7) * pk(10000, 1.5, 2) * lp(20000, 0.7);
}

TEST(CabSpectrum, MicrophoneKinds) {
    // Kinds 0 and 2 share the cardioid pattern, so their ratio is the ratio of their filters.
    const double df = 48000.0 / 4096;
    const Spectrum dynamic = row(0, 0, 0).spectrum(48000, 4096, false);
    const Spectrum condenser = row(0, 0, 2).spectrum(48000, 4096, false);
    for (std::size_t k : {3u, 40u, 200u, 853u, 1500u}) {
        const auto expected = mic_filter(2, k * df) / mic_filter(0, k * df);
        EXPECT_LT(std::abs(condenser[k] / dynamic[k] - expected), 1e-9 * std::abs(expected)) << k;
    }
    // The figure of eight hears the patches with another pattern, not just another filter.
    const Spectrum ribbon = row(0, 0, 1).spectrum(48000, 4096, false);
    const auto r1 = ribbon[100] / dynamic[100] / (mic_filter(1, 100 * df) / mic_filter(0, 100 * df));
    EXPECT_GT(std::abs(r1 - 1.0), 1e-3);
    // An omnidirectional pattern makes the kind's filter the only difference again.
    CabSwitch omni("omni=1");
    const Spectrum omni0 = row(0, 0, 0).spectrum(48000, 4096, false);
    const Spectrum omni1 = row(0, 0, 1).spectrum(48000, 4096, false);
    const auto expected = mic_filter(1, 100 * df) / mic_filter(0, 100 * df);
    EXPECT_LT(std::abs(omni1[100] / omni0[100] - expected), 1e-9 * std::abs(expected));
}

TEST(CabResponse, TransformLength) {
    const struct {
        std::size_t n, size;
    } cases[] = {{0, 4096}, {100, 4096}, {2048, 4096}, {2049, 8192}, {4096, 8192}};
    for (const auto& c : cases) EXPECT_EQ(orvik::cab::response_transform_length(c.n), c.size) << c.n;
}

// Level of one band of a spectrum, relative to its mean over 400 to 1200 Hz, as the correction
// measures it.
double band_db(const Spectrum& s, double df, double centre) {
    const auto mean = [&](double lo, double hi) {
        double sum = 0.0;
        int count = 0;
        for (std::size_t k = static_cast<std::size_t>(std::ceil(lo / df)); k * df <= hi; ++k, ++count) sum += std::norm(s[k]);
        return sum / count;
    };
    return 10.0 * std::log10(mean(centre * std::pow(2.0, -1.0 / 6), centre * std::pow(2.0, 1.0 / 6)) / mean(400, 1200));
}

TEST(CabResponse, CorrectionBringsTheReferenceToTheTarget) {
    const double rate = 48000;
    const std::size_t n = 4096;
    const auto bands = orvik::cab::band_corrections(rate, n);
    for (double c : bands) {
        EXPECT_LE(c, 18.0);
        EXPECT_GE(c, -18.0);
    }
    // The minimum-phase filter has the interpolated magnitude, so the corrected reference cabinet
    // follows the target wherever the correction was not clamped.
    Spectrum ref = orvik::cab::reference_cabinet().spectrum(rate, n, false);
    const auto factors = orvik::cab::correction(rate, n);
    ASSERT_EQ(factors->size(), ref.size());
    for (std::size_t k = 0; k < ref.size(); ++k) ref[k] *= (*factors)[k];
    for (std::size_t i = 2; i < 21; ++i) {
        if (std::abs(bands[i]) >= 18.0) continue;
        EXPECT_NEAR(band_db(ref, rate / n, orvik::cab::kBandHz[i]), orvik::cab::kTargetDb[i], 1.5) << orvik::cab::kBandHz[i];
    }
    EXPECT_EQ(orvik::cab::correction(rate, n), factors);  // computed once
}

TEST(CabResponse, FadeAndLevel) {
    const Cabinet c = row(1, 0, 0, 0.41);
    const double rate = 48000;
    const std::size_t size = 4096;
    const auto full = c.impulse_response(rate, 2048);
    const auto half = c.impulse_response(rate, 1024);
    const auto three = c.impulse_response(rate, 3);
    ASSERT_EQ(full.size(), 2048u);
    ASSERT_EQ(three.size(), 3u);
    // Every length up to 2048 shares one transform, so samples outside a fade agree.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(three[i], full[i]);
    for (std::size_t i = 0; i < 768; ++i) EXPECT_EQ(half[i], full[i]);
    for (std::size_t j = 0; j < 256; ++j) {
        const double w = (1.0 + std::cos(std::numbers::pi * (j + 0.5) / 256)) / 2.0;
        EXPECT_NEAR(half[768 + j], full[768 + j] * w, 1e-12 * std::abs(full[768 + j]) + 1e-300) << j;
    }
    EXPECT_LT(std::abs(full.back()), 1e-3 * std::abs(full[100]));

    // Gain: with the corrected spectrum S, h is g times its inverse transform; recover g from one
    // sample by a direct sum and check the mean of |g S| over 500 Hz to 2 kHz.
    Spectrum s = c.spectrum(rate, size, true);
    const auto factors = orvik::cab::correction(rate, size);
    for (std::size_t k = 0; k < s.size(); ++k) s[k] *= (*factors)[k];
    const std::size_t at = 40;
    double raw = s[0].real() + s[size / 2].real() * (at % 2 ? -1.0 : 1.0);
    for (std::size_t k = 1; k < size / 2; ++k)
        raw += 2.0 * (s[k] * std::polar(1.0, 2.0 * std::numbers::pi * double(k * at % size) / size)).real();
    raw /= size;
    const double g = full[at] / raw;
    double sum = 0.0;
    int count = 0;
    for (std::size_t k = 0; k < s.size(); ++k)
        if (k * rate / size >= 500 && k * rate / size <= 2000) sum += g * std::abs(s[k]), ++count;
    EXPECT_NEAR(sum / count, 1.0, 1e-9);
}

TEST(CabResponse, NocalSkipsTheCorrection) {
    const Cabinet c = row(0, 0, 1, 0.77);  // a description no other test caches
    std::vector<double> off;
    {
        CabSwitch s("nocal=x,nocal=1");
        off = c.impulse_response(44100, 300);
    }
    const auto on = c.synthesise(44100, 300);
    EXPECT_NE(off, on);
    // Without the correction the response is the plain spectrum's, shaped and levelled alike.
    {
        CabSwitch s("nocal=1,nocal=0");
        EXPECT_EQ(c.synthesise(44100, 300), off);
    }
}

TEST(CabResponse, RepeatableAcrossCallsThreadsAndProcesses) {
    const Cabinet c = row(3, 0, 2, 0.55);
    const auto first = c.impulse_response(48000, 512);
    EXPECT_EQ(c.impulse_response(48000, 512), first);

    std::vector<std::vector<double>> fresh(4);
    {
        std::vector<std::jthread> threads;
        for (auto& out : fresh) threads.emplace_back([&] { out = c.synthesise(48000, 512); });
    }
    for (const auto& h : fresh) EXPECT_EQ(h, first);

    // A fresh process: the child computes without the cache and sends its bytes back.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        const auto h = c.synthesise(48000, 512);
        const char* p = reinterpret_cast<const char*>(h.data());
        std::size_t left = h.size() * sizeof(double);
        while (left > 0) {
            const ssize_t w = write(fds[1], p, left);
            if (w <= 0) _exit(1);
            p += w, left -= static_cast<std::size_t>(w);
        }
        _exit(0);
    }
    close(fds[1]);
    std::vector<double> got(512);
    char* p = reinterpret_cast<char*>(got.data());
    std::size_t left = got.size() * sizeof(double);
    while (left > 0) {
        const ssize_t r = read(fds[0], p, left);
        if (r <= 0) break;
        p += r, left -= static_cast<std::size_t>(r);
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(got, first);
}

TEST(CabResponse, CacheEmptiesPastItsBound) {
    orvik::cab::SharedCache<int, int> cache(257);
    for (int i = 0; i < 257; ++i) cache.store(i, std::make_shared<const int>(i));
    EXPECT_EQ(cache.size(), 257u);
    cache.store(5, std::make_shared<const int>(50));  // replacing still empties: it would be a store
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(*cache.find(5), 50);
    EXPECT_EQ(cache.find(6), nullptr);
}

}  // namespace
