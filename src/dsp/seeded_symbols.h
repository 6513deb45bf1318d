// A symbol stream that any stretch of can be drawn without the ones before
// it: symbols come in chunks, each from an MT19937 of its own whose seed is
// mixed from the stream's seed and the chunk's index. Blocks of a recording
// can so be made on any thread in any order, with the same symbols.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sample_types.h"

namespace corvane {

class SeededSymbols {
public:
    static constexpr int64_t kChunk = 4096;  // symbols per generator

    // Points drawn uniformly from `points` (a power-of-two count), or, when
    // `points` is empty, complex Gaussian values of unit mean power.
    SeededSymbols(uint32_t seed, std::vector<double2> points);

    // Symbols [first, first + count) into out; any first, negative too.
    void draw(int64_t first, int64_t count, double2* out);

    // The MT19937 seed of chunk c.
    uint32_t chunkSeed(int64_t c) const;

private:
    void fillChunk(int64_t c);
    uint32_t seed_;
    std::vector<double2> points_;
    std::vector<double2> chunk_;  // [kChunk] symbols of chunk cached_
    std::vector<int32_t> index_;  // [kChunk] drawn point indices
    std::vector<double> normal_;  // [2 kChunk] Gaussian parts
    int64_t cached_;
    bool haveCache_ = false;
};

}  // namespace corvane
