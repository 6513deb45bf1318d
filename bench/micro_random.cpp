// Micro-benchmarks of the random sources, next to the textbook version that
// genNoizes is measured against (std::mt19937 and a plain polar method).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bench_util.h"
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
        for (auto& s : v) s = drawUniformInt(g, 0, 3);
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
    const auto clean = signalBlock(n);
    auto block = clean;
    SeededSource seeds(7);
    for (auto _ : state) {
        // A fresh block each time, or the measured power would grow without
        // bound; the copy costs under 2 % of the call.
        std::copy(clean.begin(), clean.end(), block.begin());
        addNoise(block.data(), n, -1.0, 10.0, seeds);
        benchmark::ClobberMemory();
    }
    perItem(state, n, "per_sample");
}
BENCHMARK(BM_AddNoise)->Arg(1 << 12)->Arg(1 << 18)->Arg(1 << 22)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::bench
