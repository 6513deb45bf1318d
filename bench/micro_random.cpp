// Micro-benchmarks of the random sources, next to the textbook version that
// genNoizes is measured against (std::mt19937 and a plain polar method).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bench_util.h"
#include "kernels/kernels.h"
#include "dsp/random.h"

namespace corvane::bench {
namespace {

void BM_Mt19937(benchmark::State& state) {
    Mt19937 g(5489);
    uint32_t acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4096; ++i) acc += g();
    }
    benchmark::DoNotOptimize(acc);
    perItem(state, 4096, "per_output");
}
BENCHMARK(BM_Mt19937);

void BM_StdMt19937(benchmark::State& state) {
    std::mt19937 g(5489);
    uint32_t acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4096; ++i) acc += g();
    }
    benchmark::DoNotOptimize(acc);
    perItem(state, 4096, "per_output");
}
BENCHMARK(BM_StdMt19937);

void BM_DrawUniformSymbols(benchmark::State& state) {
    Mt19937 g(5489);
    std::vector<int32_t> v(4096);
    for (auto _ : state) {
        drawUniformInts(g, 0, 3, v.data(), 4096);
        benchmark::DoNotOptimize(v.data());
    }
    perItem(state, 4096, "per_symbol");
}
BENCHMARK(BM_DrawUniformSymbols);

void BM_DrawCanonical(benchmark::State& state) {
    Mt19937 g(5489);
    double acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4096; ++i) acc += drawCanonical(g);
    }
    benchmark::DoNotOptimize(acc);
    perItem(state, 4096, "per_value");
}
BENCHMARK(BM_DrawCanonical);

void BM_NormalDraw(benchmark::State& state) {
    Mt19937 g(5489);
    NormalSource src(0.0, 1.0);
    double acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4096; ++i) acc += src.draw(g);
    }
    benchmark::DoNotOptimize(acc);
    perItem(state, 4096, "per_draw");
}
BENCHMARK(BM_NormalDraw);

void BM_NormalDrawMany(benchmark::State& state) {
    Mt19937 g(5489);
    NormalSource src(0.0, 1.0);
    std::vector<double> out(4096);
    for (auto _ : state) {
        src.drawMany(g, out.data(), 4096);
        benchmark::DoNotOptimize(out.data());
    }
    perItem(state, 4096, "per_draw");
}
BENCHMARK(BM_NormalDrawMany);

void BM_PolarCandidates(benchmark::State& state) {
    std::vector<uint32_t> w(624);
    Mt19937 g(1);
    for (auto& x : w) x = g();
    double u[160], v[160], s[160];
    const kernels::Table& t = kernels::table();
    for (auto _ : state) {
        int32_t used = 0;
        benchmark::DoNotOptimize(t.polarAccepted(w.data(), 39, 156, u, v, s, &used));
        benchmark::ClobberMemory();
    }
    perItem(state, 156, "per_candidate");
}
BENCHMARK(BM_PolarCandidates);

void BM_PolarFactors(benchmark::State& state) {
    std::vector<double> s(1024), f(1024);
    for (size_t i = 0; i < s.size(); ++i) s[i] = (static_cast<double>(i) + 0.5) / 1024.0;
    const kernels::Table& t = kernels::table();
    for (auto _ : state) {
        t.polarFactors(s.data(), f.data(), 1024);
        benchmark::DoNotOptimize(f.data());
    }
    perItem(state, 1024, "per_pair");
}
BENCHMARK(BM_PolarFactors);

// The textbook: std::mt19937, canonical values from two outputs, the polar
// method with its cached second value.
struct TextbookNormal {
    std::mt19937 g{5489};
    bool has = false;
    double cached = 0;
    double canonical() {
        const double w1 = g();
        const double w2 = g();
        return (w1 + w2 * 4294967296.0) * 0x1p-64;
    }
    double draw() {
        if (has) {
            has = false;
            return cached;
        }
        double u, v, s;
        do {
            u = 2.0 * canonical() - 1.0;
            v = 2.0 * canonical() - 1.0;
            s = u * u + v * v;
        } while (s >= 1.0 || s == 0.0);
        const double f = std::sqrt(-2.0 * std::log(s) / s);
        cached = f * v;
        has = true;
        return f * u;
    }
};

void BM_TextbookNormalDraw(benchmark::State& state) {
    TextbookNormal src;
    double acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4096; ++i) acc += src.draw();
    }
    benchmark::DoNotOptimize(acc);
    perItem(state, 4096, "per_draw");
}
BENCHMARK(BM_TextbookNormalDraw);

// One addNoise call per block, as the generators make it: two seeds, two
// generators, a measured power and a draw per component.
void BM_AddNoise(benchmark::State& state) {
    const auto n = state.range(0);
    auto block = signalBlock(n);
    SeededSource seeds(7);
    for (auto _ : state) {
        // 60 dB: the same work as at 10 dB, but the block's power, measured
        // afresh each time, grows by a millionth per call instead of a tenth.
        addNoise(block.data(), n, -1.0, 60.0, seeds);
        benchmark::ClobberMemory();
    }
    perItem(state, n, "per_sample");
}
BENCHMARK(BM_AddNoise)->Arg(1 << 12)->Arg(1 << 18)->Arg(1 << 22)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::bench
