#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "generators/generation_loop.h"
#include "generators/stream_sizing.h"

using namespace corvane;

TEST(StreamSizing, SymbolCountsAndBlockOrders) {
    const struct {
        int64_t rate;
        int32_t ms, cap;
        int64_t symbols;
        int32_t order;
    } cases[] = {
        {1000000, 1, 18, 250, 10},
        {1000003, 1, 18, 250, 10},      // the remainder of rate / 4 is dropped first
        {4004, 7, 18, 7, 5},             // 7007 / 1000.0 truncates to 7
        {12000, 1, 18, 3, 4},            // S = 12
        {4000, 1, 22, 1, 4},             // S = 4: the order is raised so the group delay fits a block
        {8000, 1, 18, 2, 4},
        {4194304, 1000, 18, 1048576, 22},
        {4194308, 1000, 22, 1048577, 22},
        {4194308, 1000, 18, 1048577, 18},
        {4000000, 1500, 18, 1500000, 18},
        {4000000, 1500, 22, 1500000, 22},
        {3999, 1, 18, 0, 0},             // below one symbol
        {0, 1000, 18, 0, 0},
        {1000000, 0, 18, 0, 0},
        {-1000000, -1000, 18, 0, 0},     // two negatives do not make a positive count
        {INT64_MAX, INT32_MAX, 18, INT64_MAX / 8, 18},  // no overflow
        {10000000000, 1000000, 22, 2500000000000, 22},   // beyond 2^31 samples
    };
    for (const auto& c : cases) {
        const StreamSizing s = sizeStream(c.rate, c.ms, c.cap);
        EXPECT_EQ(s.symbols, c.symbols) << c.rate << " Hz " << c.ms << " ms";
        EXPECT_EQ(s.order, c.order) << c.rate << " Hz " << c.ms << " ms";
        EXPECT_EQ(s.samples, 4 * c.symbols);
        if (c.order) {
            EXPECT_EQ(s.blockSamples, 1 << c.order);
            EXPECT_EQ(s.blockSymbols, (1 << c.order) / 4);
        }
    }
}

// The sequence of blocks the sink sees, as the generators' file structure depends on it.
TEST(SymbolStreamTest, SinkCallSequences) {
    struct Case {
        int64_t rate;
        int32_t ms, cap;
        std::vector<std::pair<int32_t, int>> runs;  // (count, repetitions)
    } cases[] = {
        {1000000, 1, 18, {{988, 1}, {12, 1}}},
        {12000, 1, 18, {{0, 1}, {12, 1}}},  // N = 3: the push hands an empty block
        {4000, 1, 18, {{0, 1}, {4, 1}}},    // N = 1: the withholding carries into the tail
        {8000, 1, 18, {{0, 1}, {8, 1}}},
        {4194304, 1000, 18, {{4194292, 1}, {12, 1}}},
        {4194308, 1000, 22, {{4194292, 1}, {4, 1}, {12, 1}}},
        {4194308, 1000, 18, {{262132, 1}, {262144, 15}, {4, 1}, {12, 1}}},
        {4000000, 1500, 18, {{262132, 1}, {262144, 21}, {232832, 1}, {12, 1}}},
        {4000000, 1500, 22, {{4194292, 1}, {1805696, 1}, {12, 1}}},
    };
    for (const auto& c : cases) {
        const StreamSizing s = sizeStream(c.rate, c.ms, c.cap);
        Mt19937 g(1);
        std::vector<int32_t> counts;
        SymbolStream stream(s, qpskWaveform(), g);
        int64_t total = 0;
        stream.run([&](double2*, int32_t n) {
            counts.push_back(n);
            total += n;
            return true;
        });
        std::vector<int32_t> expected;
        for (auto [count, reps] : c.runs) expected.insert(expected.end(), size_t(reps), count);
        EXPECT_EQ(counts, expected) << c.rate << " Hz " << c.ms << " ms, cap " << c.cap;
        EXPECT_EQ(total, s.samples);
    }
}

TEST(SymbolStreamTest, SymbolsAreTheGeneratorsLowTwoBits) {
    // With one symbol per 4 samples and a centred pulse, sample 4i of the
    // filtered stream is dominated by symbol i: its quadrant gives the symbol.
    const StreamSizing s = sizeStream(400000, 1, 18);  // 100 symbols
    Mt19937 g(99), ref(99);
    std::vector<double2> out;
    SymbolStream stream(s, qpskWaveform(), g);
    stream.run([&](double2* b, int32_t n) {
        out.insert(out.end(), b, b + n);
        return true;
    });
    ASSERT_EQ(out.size(), 400u);
    for (int i = 0; i < 100; ++i) {
        const uint32_t sym = ref() & 3u;
        const double2 v = out[size_t(4 * i)];
        const uint32_t quadrant = v.x > 0 ? (v.y > 0 ? 0u : 3u) : (v.y > 0 ? 1u : 2u);
        EXPECT_EQ(quadrant, sym) << "symbol " << i;
    }
}

// The waveform every export uses, and the sizing of another one: the
// symbol count and blocks follow its samples per symbol.
TEST(StreamSizing, WaveformSetsSymbolsAndBlocks) {
    const Waveform& q = qpskWaveform();
    EXPECT_EQ(q.samplesPerSymbol, 4);
    EXPECT_EQ(q.constellation.size(), 4u);
    EXPECT_EQ(q.pulse.size(), 25u);
    EXPECT_EQ(q.groupDelay(), 12);
    for (const double2& p : q.constellation) EXPECT_NEAR(std::hypot(p.x, p.y), 500.0, 1e-9);

    Waveform eight = q;
    eight.samplesPerSymbol = 8;
    const struct {
        int64_t rate;
        int32_t ms;
        int64_t symbols;
        int32_t order;
    } cases[] = {{1000000, 1, 125, 10}, {1000007, 3, 375, 12}, {8000, 1, 1, 4}, {7999, 1, 0, 0}};
    for (const auto& c : cases) {
        const StreamSizing s = sizeStream(c.rate, c.ms, 18, eight);
        EXPECT_EQ(s.symbols, c.symbols) << c.rate;
        EXPECT_EQ(s.samples, 8 * c.symbols) << c.rate;
        EXPECT_EQ(s.order, c.order) << c.rate;
        if (c.order) {
            EXPECT_EQ(s.blockSymbols, (1 << c.order) / 8) << c.rate;
        }
    }
}

#ifdef CORVANE_CHECKED_BUILD
// A precondition the code states is checked in the checked build: three
// samples per symbol would leave blocks that hold no whole symbol.
TEST(StreamSizingDeathTest, BrokenPreconditionStopsTheCheckedBuild) {
    Waveform three = qpskWaveform();
    three.samplesPerSymbol = 3;
    EXPECT_DEATH(sizeStream(1000000, 10, 18, three), "expected P > 0");
}
#endif
