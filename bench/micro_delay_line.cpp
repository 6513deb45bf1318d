// Micro-benchmarks of the continuous delay line and the phase-law shifter,
// beside BM_DelayStageApply (micro_blocks.cpp), which they stand in for:
// that stage shifts and delays a block in one call, so the pair to compare
// with it is BM_ShiftThenContinuousDelay.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_util.h"
#include "dsp/continuous_delay.h"
#include "dsp/delay_stage.h"
#include "dsp/phase_law.h"
#include "dsp/random.h"
#include "generators/stream_sizing.h"
#include "generators/symbol_stream.h"
#include "parallel/worker_pool.h"

namespace corvane::bench {
namespace {

constexpr int32_t kBlock = 1 << 18;  // the pair job's block
constexpr int64_t kRate = 4000000;
constexpr double kDelay = 1.23456e-4 * kRate;  // the pair job's delay, in samples

// range(0): the law of the block at t. 0: constant, 1: drifting 250
// samples per second at 10 Msps (given per block, as a moving path would
// be), 2: one second at 10 Msps (the history far beyond the caches).
DelayLaw lawFor(int64_t kind, int64_t t) {
    if (kind == 1) return {t, {kDelay, 2.5e-5, 0.0, 0.0}};
    if (kind == 2) return DelayLaw::constant(10000000.3);
    return DelayLaw::constant(kDelay);
}

void BM_ContinuousDelay(benchmark::State& state) {
    const DelayLaw law = lawFor(state.range(0), 0);
    ContinuousDelay line({law.samples[0] - 100.0, law.samples[0] + 100.0});
    if (!line.prepare(kBlock)) {
        state.SkipWithError("no memory");
        return;
    }
    const auto input = signalBlock(kBlock);
    std::vector<double2> out(kBlock);
    int64_t t = 0;
    for (auto _ : state) {
        line.setLaw(lawFor(state.range(0), t));
        if (!line.process(input.data(), out.data(), kBlock, t)) state.SkipWithError("law out of range");
        t += kBlock;
        benchmark::ClobberMemory();
    }
    perItem(state, kBlock, "per_sample");
}
BENCHMARK(BM_ContinuousDelay)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// range(0): 0 a constant offset, 1 with a drift.
void BM_PhaseShifter(benchmark::State& state) {
    const PhaseShifter shifter(PhaseLaw::offset(120.5, state.range(0) != 0 ? 0.25 : 0.0, kRate));
    auto block = signalBlock(kBlock);
    int64_t t = 0;
    for (auto _ : state) {
        shifter.process(block.data(), block.data(), kBlock, t);
        t += kBlock;
        benchmark::ClobberMemory();
    }
    perItem(state, kBlock, "per_sample");
}
BENCHMARK(BM_PhaseShifter)->Arg(0)->Arg(1);

// What a delayed copy costs with the line: the shift into a buffer, then
// the line, as the generators would chain them.
void BM_ShiftThenContinuousDelay(benchmark::State& state) {
    const DelayLaw law = lawFor(state.range(0), 0);
    const PhaseShifter shifter(PhaseLaw::offset(120.0, 0.0, kRate));
    ContinuousDelay line({law.samples[0] - 100.0, law.samples[0] + 100.0});
    if (!line.prepare(kBlock)) {
        state.SkipWithError("no memory");
        return;
    }
    line.setLaw(law);
    const auto input = signalBlock(kBlock);
    std::vector<double2> shifted(kBlock), out(kBlock);
    int64_t t = 0;
    for (auto _ : state) {
        shifter.process(input.data(), shifted.data(), kBlock, t);
        line.setLaw(lawFor(state.range(0), t));
        if (!line.process(shifted.data(), out.data(), kBlock, t)) state.SkipWithError("law out of range");
        t += kBlock;
        benchmark::ClobberMemory();
    }
    perItem(state, kBlock, "per_sample");
}
BENCHMARK(BM_ShiftThenContinuousDelay)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The pair job's work on one thread but for the writing (equal either
// way): symbols, pulse filter, the delayed copy, noise and conversion of
// both, 4 Msps in blocks of 2^18. range(0): 0 the block-circular stage
// (ramp cached, as the job has it), 1 the shifter and the line.
void BM_PairBlocks(benchmark::State& state) {
    struct CountingSeeds final : SeedSource {
        uint32_t n = 1;
        uint32_t next() override { return n++; }
    };
    const bool line = state.range(0) != 0;
    const StreamSizing sizing = sizeStream(kRate, 1049, 18);
    DelayStage stage(18, {kRate, kDelay / kRate, 120.0});
    stage.cacheRamp();
    const PhaseShifter shifter(PhaseLaw::offset(120.0, 0.0, kRate));
    ContinuousDelay delay({kDelay, kDelay});
    delay.prepare(kBlock);
    delay.setLaw(DelayLaw::constant(kDelay));
    std::vector<double2> copy(kBlock), shifted(kBlock);
    std::vector<short2> records(kBlock);
    Mt19937 g(1);
    CountingSeeds seeds;
    int64_t t = 0;
    const SymbolStream::Sink sink = [&](double2* b, int32_t n) {
        if (line) {
            shifter.process(b, shifted.data(), n, t);
            delay.process(shifted.data(), copy.data(), n, t);
        } else {
            stage.apply(b, copy.data(), n, t);
        }
        addNoiseAndStore(copy.data(), n, -1.0, 10.0, seeds, Storage{}, records.data(), false);
        addNoiseAndStore(b, n, -1.0, 10.0, seeds, Storage{}, records.data(), false);
        t += n;
        return true;
    };
    for (auto _ : state) {
        SymbolStream stream(sizing, qpskWaveform(), g);
        stream.run(sink);
        benchmark::ClobberMemory();
    }
    perItem(state, sizing.samples, "per_sample");
}
BENCHMARK(BM_PairBlocks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Blocks rendered at once from one shared history, as a pipeline's workers
// would: 2^24 outputs in blocks of 2^18, on range(0) workers besides this
// thread, the drifting law of range(1) (see lawFor).
void BM_ContinuousDelayShared(benchmark::State& state) {
    constexpr int64_t kTotal = int64_t{1} << 24;
    const auto input = signalBlock(kTotal);
    SampleHistory history;
    if (!history.reserve(kTotal)) {
        state.SkipWithError("no memory");
        return;
    }
    history.append(input.data(), kTotal, 0);
    const HistoryView view = history.view();
    const ContinuousDelay line({kDelay - 100.0, kDelay + 100.0});
    std::vector<double2> out(kTotal);
    WorkerPool pool(static_cast<int>(state.range(0)));
    const int64_t blocks = kTotal / kBlock - 1;  // the last one would read past the input
    for (auto _ : state) {
        pool.forEach(blocks, [&](int64_t b) {
            const int64_t at = b * kBlock;
            if (!line.render(view, lawFor(state.range(1), at), out.data() + at, at, kBlock))
                state.SkipWithError("law out of range");
        });
        benchmark::ClobberMemory();
    }
    perItem(state, blocks * kBlock, "per_sample");
}
BENCHMARK(BM_ContinuousDelayShared)
    ->ArgsProduct({{0, 14}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace corvane::bench
