// Micro-benchmarks of the signal blocks: conversion, symbols and the pulse
// filter, the shifter, the delay stage and the bare transforms under it.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_util.h"
#include "dsp/delay_stage.h"
#include "dsp/fir_stream.h"
#include "dsp/random.h"
#include "dsp/symbols.h"
#include "dsp/transform_engines.h"
#include "generators/generation_loop.h"
#include "generators/stream_sizing.h"
#include "ipp/ipps.h"
#include "ipp/split_fft.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"

namespace corvane::bench {
namespace {

struct IppFree {
    void operator()(void* p) const { ipp::ippsFree(p); }
};
template <class T>
using IppBuffer = std::unique_ptr<T, IppFree>;

void BM_ToStored(benchmark::State& state) {
    const auto n = state.range(0);
    const auto in = signalBlock(n);
    std::vector<short2> out(static_cast<size_t>(n));
    for (auto _ : state) {
        toStored(in.data(), out.data(), n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perItem(state, n, "per_sample");
}
BENCHMARK(BM_ToStored)->Arg(1 << 18)->Arg(1 << 22);

void BM_FromStored(benchmark::State& state) {
    const auto n = state.range(0);
    std::vector<short2> in(static_cast<size_t>(n));
    toStored(signalBlock(n).data(), in.data(), n);
    std::vector<double2> out(static_cast<size_t>(n));
    for (auto _ : state) {
        fromStored(in.data(), out.data(), n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perItem(state, n, "per_sample");
}
BENCHMARK(BM_FromStored)->Arg(1 << 22);

// The generators' symbol stream: draws, impulses and the 25-tap filter for
// a signal of 2^22 samples in blocks of 2^18, the sink doing nothing.
void BM_SymbolStream(benchmark::State& state) {
    const StreamSizing sizing = sizeStream(4000000, 1049, 18);
    Mt19937 g(1);
    double sum = 0;
    const SymbolStream::Sink sink = [&](double2* b, int32_t n) {
        if (n > 0) sum += b[n / 2].x;
        return true;
    };
    for (auto _ : state) {
        SymbolStream stream(sizing, qpskWaveform(), g);
        stream.run(sink);
    }
    benchmark::DoNotOptimize(sum);
    perItem(state, sizing.samples, "per_sample");
}
BENCHMARK(BM_SymbolStream)->Unit(benchmark::kMillisecond);

// The filter alone on an impulse train.
void BM_FirStream(benchmark::State& state) {
    const auto L = static_cast<int32_t>(state.range(0));
    const int32_t M = L / kSamplesPerSymbol;
    Mt19937 g(1);
    std::vector<int32_t> symbols(static_cast<size_t>(M));
    for (auto& s : symbols) s = drawUniformInt(g, 0, 3);
    std::vector<double2> mapped(static_cast<size_t>(L));
    int32_t count = 0;
    mapSymbols(symbols.data(), M, kPhaseOffset, mapped.data(), count);
    int32_t tapCount = 0;
    const std::vector<double> taps = designPulse(kRollOff, tapCount);
    double sum = 0;
    FirStream fir(taps.data(), tapCount, L, [&](double2* b, int32_t n) { sum += b[n / 2].x; });
    for (auto _ : state) fir.push(mapped.data(), count);
    benchmark::DoNotOptimize(sum);
    perItem(state, L, "per_sample");
}
BENCHMARK(BM_FirStream)->Arg(1 << 18);

// The same train given as its impulses.
void BM_FirImpulses(benchmark::State& state) {
    const auto L = static_cast<int32_t>(state.range(0));
    const int32_t M = L / kSamplesPerSymbol;
    Mt19937 g(1);
    std::vector<double> re(static_cast<size_t>(M)), im(static_cast<size_t>(M));
    for (int32_t i = 0; i < M; ++i) re[static_cast<size_t>(i)] = 353.5 * (g() & 1 ? 1 : -1), im[static_cast<size_t>(i)] = 353.5 * (g() & 1 ? 1 : -1);
    int32_t tapCount = 0;
    const std::vector<double> taps = designPulse(kRollOff, tapCount);
    double sum = 0;
    FirStream fir(taps.data(), tapCount, L, [&](double2* b, int32_t n) { sum += b[n / 2].x; });
    for (auto _ : state) fir.pushImpulses(re.data(), im.data(), M, kSamplesPerSymbol);
    benchmark::DoNotOptimize(sum);
    perItem(state, L, "per_sample");
}
BENCHMARK(BM_FirImpulses)->Arg(1 << 18);

void BM_ShiftFrequency(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    auto block = signalBlock(n);
    int64_t t = 0;
    for (auto _ : state) {
        shiftFrequency(block.data(), n, 4000000, 120, t);
        t += n;
        benchmark::ClobberMemory();
    }
    perItem(state, n, "per_sample");
}
BENCHMARK(BM_ShiftFrequency)->Arg(1 << 18);

// DelayStage::apply at the orders in use: 10 (short signals), 18 (long
// pair and channel sets), 22 (the recording shifter and one-block signals).
// Full blocks, with the pair job's delay and offset.
void BM_DelayStageApply(benchmark::State& state) {
    const auto order = static_cast<int32_t>(state.range(0));
    DelayStage stage(order, {4000000, 1.23456e-4, 120});
    // range(1): the ramp's rotors cached, as for jobs of many blocks.
    if (state.range(1) != 0) stage.cacheRamp();
    const int32_t N = stage.fftLength();
    const auto input = signalBlock(N);
    IppBuffer<double2> work(ipp::ippsMalloc_64fc(N));
    int64_t t = 0;
    for (auto _ : state) {
        stage.apply(input.data(), work.get(), N, t);
        t += N;
        benchmark::ClobberMemory();
    }
    perItem(state, N, "per_sample");
}
BENCHMARK(BM_DelayStageApply)->ArgsProduct({{10, 18, 22}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The floor under the stage: one forward and one inverse transform in place.
void BM_FftPair(benchmark::State& state) {
    const auto order = static_cast<int>(state.range(0));
    IfeCTCFFT fft;
    if (fft.init(order, ipp::IPP_FFT_NODIV_BY_ANY, 1) != 0) {
        state.SkipWithError("no plan");
        return;
    }
    const int32_t N = 1 << order;
    IppBuffer<double2> work(ipp::ippsMalloc_64fc(N));
    const auto input = signalBlock(N);
    std::copy(input.begin(), input.end(), work.get());
    for (auto _ : state) {
        fft.forwardInPlace(work.get());
        fft.inverseInPlace(work.get());
        benchmark::ClobberMemory();
    }
    perItem(state, N, "per_sample");
}
BENCHMARK(BM_FftPair)->Arg(10)->Arg(18)->Arg(21)->Arg(22)->Arg(23)->Unit(benchmark::kMicrosecond);

// The split transform that the long blocks use, on one thread and on a
// pool (range(1) workers besides this thread).
void BM_SplitFftPair(benchmark::State& state) {
    const auto order = static_cast<int>(state.range(0));
    SplitFft split(order);
    WorkerPool pool(static_cast<int>(state.range(1)));
    WorkerPool* p = state.range(1) > 0 ? &pool : nullptr;
    const int64_t N = split.length();
    IppBuffer<double2> work(ipp::ippsMalloc_64fc(N));
    const auto input = signalBlock(N);
    std::copy(input.begin(), input.end(), work.get());
    for (auto _ : state) {
        split.forward(work.get(), p);
        split.inverse(work.get(), p);
        // Keep the values in range: the pair multiplies them by N.
        for (int64_t i = 0; i < N; i += 4096) work.get()[i] = input[static_cast<size_t>(i)];
        benchmark::ClobberMemory();
    }
    perItem(state, N, "per_sample");
}
BENCHMARK(BM_SplitFftPair)
    ->ArgsProduct({{18, 20, 21, 22, 23}, {0}})
    ->Args({22, 14})
    ->Args({23, 14})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace corvane::bench
