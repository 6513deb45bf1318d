/*
 * Serves any stretch of the stream by cutting it at chunk borders and copying from chunks
 * generated on demand. draw and drawIndices share drawFrom, which asks chunk for each piece in
 * turn. The two chunks kept are a cache that drawing changes, so threads must not draw from one
 * object at the same time.
 */
#include "dsp/seeded_symbols.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "core/int_math.h"
#include "dsp/random.h"

namespace corvane {

namespace {

// SplitMix64's finaliser: neighbouring chunk indices get unrelated seeds.
uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

}  // namespace

SeededSymbols::SeededSymbols(uint32_t seed, std::vector<double2> points) : seed_(seed), points_(std::move(points)) {
    const size_t n = points_.size();
    // n & (n - 1) clears the lowest set bit: 4 gives 0 and passes, 6 gives 4 and throws. An empty
    // set passes too and selects Gaussian symbols.
    if (n != 0 && (n & (n - 1)) != 0) throw std::invalid_argument("constellation size must be a power of two");
}

uint32_t SeededSymbols::chunkSeed(int64_t c) const {
    // The cast wraps a negative c modulo 2^64, so chunks before index 0 get seeds as well.
    return static_cast<uint32_t>(mix((uint64_t{seed_} << 32) ^ static_cast<uint64_t>(c) * 0x9e3779b97f4a7c15ull) >> 32);
}

// Storage is made at the first draw: a copy of a stream that never drew
// (one for each thread) costs no memory until it does.
const SeededSymbols::Chunk& SeededSymbols::chunk(int64_t c, bool symbols) {
    int k = recent_;
    if (!(chunks_[k].made && chunks_[k].index == c)) k = 1 - k;
    if (!(chunks_[k].made && chunks_[k].index == c)) {
        // Neither slot holds c: the one not used last is overwritten, so a window straddling a
        // border keeps its other chunk.
        k = 1 - recent_;
        Chunk& ch = chunks_[k];
        Mt19937 g(chunkSeed(c));
        ch.valued = false;
        if (!points_.empty()) {
            ch.points.resize(kChunk);
            drawUniformInts(g, 0, static_cast<int32_t>(points_.size()) - 1, ch.points.data(), kChunk);
        } else {
            normal_.resize(2 * kChunk);
            NormalSource n(0.0, std::sqrt(0.5));
            n.drawMany(g, normal_.data(), 2 * kChunk);
            ch.symbols.resize(kChunk);
            for (int64_t i = 0; i < kChunk; ++i) ch.symbols[i] = {normal_[2 * i], normal_[2 * i + 1]};
            ch.valued = true;
        }
        ch.index = c;
        ch.made = true;
    }
    recent_ = k;
    Chunk& ch = chunks_[k];
    // Points become symbols only when symbols are asked for, and once per chunk; drawIndices alone
    // skips this work.
    if (symbols && !ch.valued) {
        ch.symbols.resize(kChunk);
        for (int64_t i = 0; i < kChunk; ++i) ch.symbols[i] = points_[static_cast<size_t>(ch.points[i])];
        ch.valued = true;
    }
    return ch;
}

template <class T>
void SeededSymbols::drawFrom(std::vector<T> Chunk::*part, int64_t first, int64_t count, T* out) {
    int64_t done = 0;
    while (done < count) {
        const int64_t m = first + done;
        // Rounding down keeps at within the chunk for negative indices: m = -1 gives c = -1 and at
        // = 4095.
        const int64_t c = floorDiv(m, kChunk);
        const std::vector<T>& from = chunk(c, std::is_same_v<T, double2>).*part;
        const int64_t at = m - c * kChunk;
        const int64_t take = std::min(kChunk - at, count - done);
        std::copy_n(from.data() + at, take, out + done);
        done += take;
    }
}

void SeededSymbols::draw(int64_t first, int64_t count, double2* out) { drawFrom(&Chunk::symbols, first, count, out); }

void SeededSymbols::drawIndices(int64_t first, int64_t count, int32_t* out) {
    if (points_.empty()) throw std::logic_error("Gaussian symbols are no points");
    drawFrom(&Chunk::points, first, count, out);
}

}  // namespace corvane
