// Each job's seed, from the campaign's seed and the job's number alone, so
// that any job can be made again by itself.
#pragma once

#include <cstdint>

namespace corvane::cli {

// The splitmix64 output function: a bijection of 64-bit words whose outputs
// pass for independent even for consecutive inputs.
constexpr uint64_t splitmix64(uint64_t x) {
    uint64_t z = x + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The upper half of splitmix64(splitmix64(campaign seed) + job).
constexpr uint32_t jobSeed(uint32_t campaignSeed, uint64_t job) {
    return static_cast<uint32_t>(splitmix64(splitmix64(campaignSeed) + job) >> 32);
}

}  // namespace corvane::cli
