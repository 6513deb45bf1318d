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
    // Which of the points symbols [first, first + count) are; only with points.
    void drawIndices(int64_t first, int64_t count, int32_t* out);

    // The MT19937 seed of chunk c.
    uint32_t chunkSeed(int64_t c) const;

private:
    // A window of symbols crosses into the next chunk now and then, and the
    // next window starts a little before that: two chunks are kept.
    struct Chunk {
        int64_t index = 0;
        bool made = false, valued = false;  // points drawn; symbols made of them
        std::vector<double2> symbols;  // [kChunk]
        std::vector<int32_t> points;   // [kChunk] drawn point indices
    };
    const Chunk& chunk(int64_t c, bool symbols);
    template <class T>
    void drawFrom(std::vector<T> Chunk::*part, int64_t first, int64_t count, T* out);
    uint32_t seed_;
    std::vector<double2> points_;
    Chunk chunks_[2];
    int recent_ = 0;              // the chunk used last
    std::vector<double> normal_;  // [2 kChunk] Gaussian parts
};

}  // namespace corvane
