// Waveform synthesis per sample: the pulse sum at an irrational rate ratio
// and at 4 samples per symbol, the tone, the noise, and the burst gain; a
// delayed copy made at its instants against the route it replaced (the
// waveform made at whole samples, then the continuous delay line); the
// turns of a phase law by recurrence against its rotation.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_util.h"
#include "dsp/bursts.h"
#include "dsp/continuous_delay.h"
#include "dsp/phase_law.h"
#include "dsp/waveform_instants.h"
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

// The physical job's law blocks: 4096 outputs under a drifting delay of
// 0.27 s at 10 Msps.
constexpr int32_t kLawBlock = 4096;
const DelayLaw kDrifting{0, {2712345.678, -5.25e-8, 1e-15, 0.0}};

WaveformSpec copySpec(int64_t kind) {
    WaveformSpec s;
    s.modulation = kind == 0 ? Modulation::Psk8 : kind == 1 ? Modulation::Qpsk : Modulation::Apsk16;
    s.symbolRate = kind == 0 ? 1.2345e6 : kind == 1 ? 2e6 : 1e6;
    s.rolloff = 0.2;
    return s;
}

// range(0): 0 8PSK at 1.2345 Msym/s, 1 QPSK at 2 Msym/s, 2 16APSK at 1 Msym/s.
void BM_DelayedCopyAtInstants(benchmark::State& state) {
    WaveformAtInstants copy(copySpec(state.range(0)), 10e6, 1);
    std::vector<double2> out(kLawBlock);
    int64_t at = 4000000;
    for (auto _ : state) {
        if (!copy.render(kDrifting, at, kLawBlock, 0.0, 1e7, out.data())) state.SkipWithError("out of range");
        at += kLawBlock;
        benchmark::DoNotOptimize(out.data());
    }
    perItem(state, kLawBlock, "per_sample");
}
BENCHMARK(BM_DelayedCopyAtInstants)->Arg(0)->Arg(1)->Arg(2);

// The same copy as the job made it before: the waveform at whole samples,
// then the line's 32-tap interpolation under the same law.
void BM_DelayedCopyBySynthAndLine(benchmark::State& state) {
    WaveformSynth synth(copySpec(state.range(0)), 10e6, 1);
    const double d = kDrifting.samples[0];
    ContinuousDelay line({d - 100.0, d + 100.0});
    std::vector<double2> made(kLawBlock + 64), out(kLawBlock);
    std::vector<double> re(made.size()), im(made.size());
    int64_t at = 4000000;
    for (auto _ : state) {
        const auto first = static_cast<int64_t>(at - d) - 40;
        synth.render(first, static_cast<int64_t>(made.size()), made.data());
        for (size_t i = 0; i < made.size(); ++i) re[i] = made[i].x, im[i] = made[i].y;
        HistoryView h;
        h.re = re.data();
        h.im = im.data();
        h.span = static_cast<int64_t>(made.size());
        h.next = first + h.span;
        h.zeroBefore = first;
        h.lapStart = first;
        if (!line.render(h, kDrifting, out.data(), at, kLawBlock)) state.SkipWithError("out of range");
        at += kLawBlock;
        benchmark::DoNotOptimize(out.data());
    }
    perItem(state, kLawBlock, "per_sample");
}
BENCHMARK(BM_DelayedCopyBySynthAndLine)->Arg(0)->Arg(1)->Arg(2);

// range(0): 0 the phase law's rotation (a sine and cosine a sample), 1 the
// turns by recurrence added into a sum.
void BM_TurnsOfAPhaseLaw(benchmark::State& state) {
    const PhaseLaw law = PhaseLaw::polynomial(0, 0.25, 0.1734567, 2.5e-12, -1e-19);
    const std::vector<double2> in = signalBlock(kLawBlock);
    std::vector<double2> out(kLawBlock);
    int64_t at = 0;
    for (auto _ : state) {
        if (state.range(0) == 0)
            rotateByLaw(law, in.data(), out.data(), kLawBlock, at);
        else
            turnAndAdd(law, in.data(), out.data(), kLawBlock, at, 1.0, false);
        at += kLawBlock;
        benchmark::DoNotOptimize(out.data());
    }
    perItem(state, kLawBlock, "per_sample");
}
BENCHMARK(BM_TurnsOfAPhaseLaw)->Arg(0)->Arg(1);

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
