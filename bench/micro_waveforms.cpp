// Waveform synthesis per sample: the pulse sum at an irrational rate ratio
// and at 4 samples per symbol, the tone, the noise, and the burst gain.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_util.h"
#include "dsp/bursts.h"
#include "dsp/waveform_synth.h"

namespace corvane::bench {
namespace {

constexpr int64_t kBlock = 65536;

void synth(benchmark::State& state, Modulation m, double rs, int32_t span) {
    WaveformSpec s;
    s.modulation = m;
    s.symbolRate = rs;
    s.rolloff = 0.25;
    s.pulseSymbols = span;
    s.carrierHz = m == Modulation::Cw ? 1.7e6 : 1.7e6 * (rs < 2e6 ? 1.0 : 0.5);
    WaveformSynth w(s, 10e6, 1);
    std::vector<double2> out(kBlock);
    for (auto _ : state) {
        w.next(kBlock, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    perItem(state, kBlock, "per_sample");
}

void BM_Waveform(benchmark::State& state) {
    const auto m = static_cast<Modulation>(state.range(0));
    const double rs = state.range(1) == 0 ? 1.2345e6 : 2.5e6;
    state.SetLabel(std::string(modulationName(m)) + (state.range(1) == 0 ? " 1.2345 Msym/s" : " 2.5 Msym/s"));
    synth(state, m, rs, static_cast<int32_t>(state.range(2)));
}
BENCHMARK(BM_Waveform)
    ->Args({int(Modulation::Qpsk), 0, 16})
    ->Args({int(Modulation::Qpsk), 1, 16})
    ->Args({int(Modulation::Qpsk), 0, 32})
    ->Args({int(Modulation::Oqpsk), 0, 16})
    ->Args({int(Modulation::Psk8), 0, 16})
    ->Args({int(Modulation::Apsk32), 0, 16})
    ->Args({int(Modulation::Noise), 0, 16})
    ->Args({int(Modulation::Cw), 0, 16});

void BM_BurstGain(benchmark::State& state) {
    BurstSchedule b;
    (void)BurstSchedule::periodic(1000, 20000, 30000, int64_t{1} << 40, 500, b);
    std::vector<double2> x = signalBlock(kBlock);
    int64_t at = 0;
    for (auto _ : state) {
        b.apply(at, kBlock, x.data());
        at += kBlock;
        benchmark::DoNotOptimize(x.data());
    }
    perItem(state, kBlock, "per_sample");
}
BENCHMARK(BM_BurstGain);

}  // namespace
}  // namespace corvane::bench
