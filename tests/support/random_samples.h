// Blocks of independent uniform samples for tests that need signal with no
// structure.
#pragma once

#include <random>
#include <vector>

#include "core/sample_types.h"

namespace corvane::test {

// n samples, each component uniform in [-amplitude, amplitude).
inline std::vector<double2> uniformSamples(size_t n, unsigned seed, double amplitude) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-amplitude, amplitude);
    std::vector<double2> v(n);
    for (auto& s : v) s = {u(g), u(g)};
    return v;
}

}  // namespace corvane::test
