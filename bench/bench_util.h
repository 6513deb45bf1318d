// Shared helpers of the micro-benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/sample_types.h"

namespace corvane::bench {

// Reports the time per item (sample, draw, output) next to the time per call.
inline void perItem(benchmark::State& state, int64_t itemsPerIteration, const char* name = "per_item") {
    state.SetItemsProcessed(state.iterations() * itemsPerIteration);
    state.counters[name] = benchmark::Counter(static_cast<double>(itemsPerIteration),
                                              benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

// A block shaped like the generators' filtered signal: amplitude in the
// hundreds, no structure the code could exploit.
inline std::vector<double2> signalBlock(int64_t n) {
    std::vector<double2> v(static_cast<size_t>(n));
    uint64_t s = 0x9e3779b97f4a7c15ull;
    for (auto& z : v) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        z.x = static_cast<double>(static_cast<int32_t>(s >> 32) >> 21);
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        z.y = static_cast<double>(static_cast<int32_t>(s >> 32) >> 21);
    }
    return v;
}

}  // namespace corvane::bench
