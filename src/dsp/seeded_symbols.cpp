#include "dsp/seeded_symbols.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dsp/random.h"

namespace corvane {

namespace {

// SplitMix64's finaliser: neighbouring chunk indices get unrelated seeds.
uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

SeededSymbols::SeededSymbols(uint32_t seed, std::vector<double2> points)
    : seed_(seed), points_(std::move(points)), chunk_(kChunk), cached_(0) {
    const size_t n = points_.size();
    if (n != 0 && (n & (n - 1)) != 0) throw std::invalid_argument("constellation size must be a power of two");
    if (n != 0) index_.resize(kChunk);
    else normal_.resize(2 * kChunk);
}

uint32_t SeededSymbols::chunkSeed(int64_t c) const {
    return static_cast<uint32_t>(mix((uint64_t{seed_} << 32) ^ static_cast<uint64_t>(c) * 0x9e3779b97f4a7c15ull) >> 32);
}

void SeededSymbols::fillChunk(int64_t c) {
    if (haveCache_ && cached_ == c) return;
    Mt19937 g(chunkSeed(c));
    if (!points_.empty()) {
        drawUniformInts(g, 0, static_cast<int32_t>(points_.size()) - 1, index_.data(), kChunk);
        for (int64_t i = 0; i < kChunk; ++i) chunk_[i] = points_[static_cast<size_t>(index_[i])];
    } else {
        NormalSource n(0.0, std::sqrt(0.5));
        n.drawMany(g, normal_.data(), 2 * kChunk);
        for (int64_t i = 0; i < kChunk; ++i) chunk_[i] = {normal_[2 * i], normal_[2 * i + 1]};
    }
    cached_ = c;
    haveCache_ = true;
}

void SeededSymbols::draw(int64_t first, int64_t count, double2* out) {
    int64_t done = 0;
    while (done < count) {
        const int64_t m = first + done;
        const int64_t c = floorDiv(m, kChunk);
        fillChunk(c);
        const int64_t at = m - c * kChunk;
        const int64_t take = std::min(kChunk - at, count - done);
        std::copy_n(chunk_.data() + at, take, out + done);
        done += take;
    }
}

}  // namespace corvane
