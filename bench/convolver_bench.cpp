// The room's convolvers: a four-stage cross room in whole blocks and in pieces of 128 with the
// worst step of each, silent input after the tail, the multiply-accumulate kernels, and the cost
// of a 2.5 s stereo room against zita-convolver on the same responses and input (CPU seconds of
// each, its helper threads included, with their ratio and our worst piece against our mean).
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#if __has_include(<zita-convolver.h>)
#include <zita-convolver.h>
#define KORVANE_HAVE_ZITA 1
#endif

#include "korvane_base/simd.hpp"
#include "korvane_core/stream/conv.hpp"
#include "korvane_core/stream/conv_mac.hpp"
#include "support/noise.hpp"

namespace conv = korvane_core::stream::conv;

namespace {

constexpr std::size_t kRate = 48000;
constexpr std::size_t kBlock = 1024;
constexpr std::size_t kPiece = 128;

using korvane_test::noise;

// A 14-second room tail: noise falling by 60 dB over its length.
std::vector<float> room_response(std::uint64_t seed) {
    auto h = noise(14 * kRate, seed);
    for (std::size_t k = 0; k < h.size(); ++k)
        h[k] *= static_cast<float>(0.05 * std::exp(-6.9 * static_cast<double>(k) / static_cast<double>(h.size())));
    return h;
}

// The four stages of a cross room as a room builds them: each source heard at both ears through
// a pair that shares its spectra, the two sources at phases 0 and 2.
std::vector<conv::Pair> four_channel_room() {
    std::vector<conv::Pair> room;
    for (unsigned source = 0; source < 2; ++source)
        room.emplace_back(room_response(2 * source + 1), room_response(2 * source + 2), 2 * source);
    return room;
}

// One step of every stage; the two ears' outputs go to the two halves of out.
void step(std::vector<conv::Pair>& room, std::span<const float> in, std::vector<float>& out) {
    const std::size_t n = in.size();
    for (auto& p : room) {
        if (n == kBlock)
            p.process(in, std::span(out).first(n), std::span(out).subspan(n, n));
        else
            p.process_chunk(in, std::span(out).first(n), std::span(out).subspan(n, n));
    }
}

// Runs `samples` of input through every stage, so the rings hold sound in every slot and the
// measured work is the steady state of a room that is playing.
void warm(std::vector<conv::Pair>& room, std::size_t samples, std::size_t piece, const std::vector<float>& input,
          std::vector<float>& out) {
    for (std::size_t done = 0; done < samples; done += piece) step(room, std::span(input).first(piece), out);
}

// Times each step on its own too, to report the worst one: the late part's work must be spread so
// that no block or piece carries a whole transform and all its products.
template <typename Step>
void timed_steps(benchmark::State& state, Step step) {
    double worst = 0.0, total = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        step();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        worst = std::max(worst, us);
        total += us;
    }
    state.counters["mean_us"] = total / static_cast<double>(state.iterations());
    state.counters["worst_us"] = worst;
}

void RoomBlock(benchmark::State& state) {
    auto room = four_channel_room();
    const auto input = noise(kBlock, 99);
    std::vector<float> out(2 * kBlock);
    warm(room, 15 * kRate, kBlock, input, out);
    timed_steps(state, [&] {
        step(room, input, out);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(RoomBlock)->Iterations(2048)->Unit(benchmark::kMicrosecond);

void RoomPiece128(benchmark::State& state) {
    auto room = four_channel_room();
    const auto input = noise(kPiece, 98);
    std::vector<float> out(2 * kPiece);
    warm(room, 15 * kRate, kPiece, input, out);
    timed_steps(state, [&] {
        step(room, input, out);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(RoomPiece128)->Iterations(16384)->Unit(benchmark::kMicrosecond);

// Silent input once the tail has gone: no transforms and no products should remain.
void RoomSilentAfterTail(benchmark::State& state) {
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    auto room = four_channel_room();
    const auto sound = noise(piece, 97);
    const std::vector<float> silence(piece, 0.0f);
    std::vector<float> out(2 * piece);
    warm(room, kRate, piece, sound, out);
    warm(room, 16 * kRate, piece, silence, out);
    for (const auto& p : room)
        if (p.busy()) state.SkipWithError("the tail is still sounding");
    timed_steps(state, [&] {
        step(room, silence, out);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(RoomSilentAfterTail)->Arg(kBlock)->Arg(kPiece)->Unit(benchmark::kMicrosecond);

// The late part's 16384-point transforms cut into steps, forward and inverse, against the FFT
// library's whole transforms of that length on the same arrays: the steps' overhead is what a
// room in pieces pays for never taking a whole transform in one piece.
void StagedTransforms(benchmark::State& state) {
    constexpr std::size_t N = conv::StagedFft::N;
    conv::StagedFft staged;
    const auto x = noise(N, 21);
    std::vector<std::complex<float>> spectrum(N / 2 + 1);
    std::vector<float> half(N / 2);
    for (std::size_t s = 0; s < conv::StagedFft::STEPS; ++s) staged.forward_step(x.data(), spectrum.data(), s);
    spectrum[0].imag(0.0f);
    spectrum[N / 2].imag(0.0f);
    double worst = 0.0;
    for (auto _ : state) {
        for (std::size_t s = 0; s < conv::StagedFft::STEPS; ++s) {
            const auto t0 = std::chrono::steady_clock::now();
            staged.forward_step(x.data(), spectrum.data(), s);
            staged.inverse_step(spectrum.data(), half.data(), s);
            worst = std::max(worst, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        benchmark::DoNotOptimize(half.data());
    }
    state.counters["worst_step_pair_us"] = worst;
}
BENCHMARK(StagedTransforms)->Unit(benchmark::kMicrosecond);

void WholeTransforms(benchmark::State& state) {
    constexpr std::size_t N = conv::StagedFft::N;
    const auto plan = korvane_base::fft::RealFft<float>::plan_aligned(N);
    korvane_base::fft::AlignedVector<float> x(N), back(N);
    const auto raw = noise(N, 21);
    std::copy(raw.begin(), raw.end(), x.begin());
    korvane_base::fft::AlignedVector<std::complex<float>> spectrum(N / 2 + 1);
    for (auto _ : state) {
        plan->forward(x.data(), spectrum.data());
        spectrum[0].imag(0.0f);
        spectrum[N / 2].imag(0.0f);
        if (!plan->inverse(spectrum.data(), back.data())) state.SkipWithError("inverse refused");
        benchmark::DoNotOptimize(back.data());
    }
}
BENCHMARK(WholeTransforms)->Unit(benchmark::kMicrosecond);

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

#ifdef KORVANE_HAVE_ZITA
// A 2.5 s stereo room (four responses: left to left, left to right, right to left, right to
// right) on 20 s of noise in steps of `piece` frames: ours, then zita-convolver configured for the
// same step (its first partition the step, its largest 8192, its later partitions computed on
// its own threads), each after 5 s of warming. Our worst step is the worst over the positions of
// the late part's 8192-frame cycle of each position's fastest time, so a step that lost its core
// once does not count.
void RoomAgainstZita(benchmark::State& state) {
    const auto piece = static_cast<std::size_t>(state.range(0));
    const std::size_t length = 5 * kRate / 2;
    std::vector<std::vector<float>> responses;
    for (unsigned k = 0; k < 4; ++k) {
        auto h = room_response(k + 11);
        h.resize(length);
        responses.push_back(std::move(h));
    }
    const auto left_in = noise(20 * kRate, 31), right_in = noise(20 * kRate, 32);
    const std::size_t warm_steps = 5 * kRate / piece, steps = left_in.size() / piece;
    const std::size_t cycle = 8192 / piece;

    double ours = 0, theirs = 0, worst_ratio = 0;
    for (auto _ : state) {
        // As a room builds its stages: each source to both ears in one pair.
        std::vector<conv::Pair> room;
        room.emplace_back(responses[0], responses[1], 0);
        room.emplace_back(responses[2], responses[3], 2);
        std::vector<float> a(piece), b(piece), left(piece), right(piece);
        std::vector<double> fastest(cycle, 1e9);
        double total = 0;
        for (std::size_t s = 0; s < warm_steps + steps; ++s) {
            const std::size_t at = (s % steps) * piece;
            const std::span<const float> l(left_in.data() + at, piece), r(right_in.data() + at, piece);
            const double t0 = thread_cpu_seconds();
            if (piece == kBlock) {
                room[0].process(l, left, a);
                room[1].process(r, right, b);
            } else {
                room[0].process_chunk(l, left, a);
                room[1].process_chunk(r, right, b);
            }
            for (std::size_t k = 0; k < piece; ++k) {
                left[k] += b[k];
                right[k] += a[k];
            }
            const double spent = thread_cpu_seconds() - t0;
            benchmark::DoNotOptimize(left.data());
            if (s < warm_steps) continue;
            total += spent;
            fastest[s % cycle] = std::min(fastest[s % cycle], spent);
        }
        ours += total;
        double mean_fastest = 0;
        for (double f : fastest) mean_fastest += f;
        mean_fastest /= static_cast<double>(cycle);
        worst_ratio = std::max(worst_ratio, *std::max_element(fastest.begin(), fastest.end()) / mean_fastest);

        Convproc zita;
        if (zita.configure(2, 2, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(piece),
                           static_cast<std::uint32_t>(piece), Convproc::MAXPART, 0.0f) != 0) {
            state.SkipWithError("zita-convolver refused the configuration");
            return;
        }
        const unsigned route[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
        for (unsigned k = 0; k < 4; ++k)
            zita.impdata_create(route[k][0], route[k][1], 1, responses[k].data(), 0, static_cast<std::int32_t>(length));
        zita.start_process(0, SCHED_OTHER);
        double started = 0;
        for (std::size_t s = 0; s < warm_steps + steps; ++s) {
            if (s == warm_steps) started = process_cpu_seconds();
            const std::size_t at = (s % steps) * piece;
            std::copy_n(left_in.data() + at, piece, zita.inpdata(0));
            std::copy_n(right_in.data() + at, piece, zita.inpdata(1));
            zita.process(true);
            benchmark::DoNotOptimize(zita.outdata(0));
        }
        theirs += process_cpu_seconds() - started;
        zita.stop_process();
        while (!zita.check_stop()) sched_yield();
        zita.cleanup();
    }
    const auto n = static_cast<double>(state.iterations());
    const double audio = 20.0 * n;
    state.counters["ours_cpu_s_per_s"] = ours / audio;
    state.counters["zita_cpu_s_per_s"] = theirs / audio;
    state.counters["ratio"] = ours / theirs;
    state.counters["worst_over_mean"] = worst_ratio;
}
BENCHMARK(RoomAgainstZita)->Arg(kPiece)->Arg(kBlock)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// The complex multiply-accumulate over one late spectrum, in both versions.
template <void (*Kernel)(std::complex<float>*, const std::complex<float>*, const std::complex<float>*, std::size_t)>
void MacRun(benchmark::State& state) {
    const std::size_t bins = static_cast<std::size_t>(state.range(0));
    const auto raw = noise(4 * bins, 5);
    std::vector<std::complex<float>> a(bins), b(bins), acc(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        a[k] = {raw[4 * k], raw[4 * k + 1]};
        b[k] = {raw[4 * k + 2], raw[4 * k + 3]};
    }
    for (auto _ : state) {
        Kernel(acc.data(), a.data(), b.data(), bins);
        benchmark::DoNotOptimize(acc.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(bins));
}

void MacAvx2(benchmark::State& state) {
    if (!korvane_base::simd::has_avx2()) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    MacRun<conv::mac_avx2>(state);
}
BENCHMARK(MacAvx2)->Arg(1025)->Arg(8193);
BENCHMARK(MacRun<conv::mac_portable>)->Name("MacPortable")->Arg(1025)->Arg(8193);

}  // namespace
