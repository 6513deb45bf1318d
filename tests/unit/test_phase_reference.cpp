// The shifter and the delay stage against the straightforward computation
// they replace: every phase by std::cos and std::sin from its index, the
// spectrum's halves swapped, two turns per bin, the scaled inverse, the
// final turn by (startIndex + j) * -pi. Agreement within rounding at every
// index a stream can reach, where the rounding of those phases matters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/delay_stage.h"
#include "parallel/worker_pool.h"
#include "support/reference_chain.h"

using namespace corvane;

namespace {

std::vector<double2> randomBlock(int n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-20000, 20000);
    std::vector<double2> v(static_cast<size_t>(n));
    for (auto& s : v) s = {u(g), u(g)};
    return v;
}

double worstRelative(const std::vector<double2>& a, const std::vector<double2>& b) {
    double worst = 0, scale = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        worst = std::max({worst, std::fabs(a[i].x - b[i].x), std::fabs(a[i].y - b[i].y)});
        scale = std::max({scale, std::fabs(b[i].x), std::fabs(b[i].y)});
    }
    return worst / scale;
}

// Stream indices from the start to past 2^31: where the turn by index * -pi
// stops being a sign and where the phases' arguments outgrow a quick
// reduction.
const int64_t kStarts[] = {0, 1, 4096, (int64_t{1} << 24) - 100, (int64_t{1} << 25) + 3, int64_t{1} << 30,
                           3000000001LL, int64_t{1} << 40};

}  // namespace

TEST(PhaseReference, ShiftFrequencyAtEveryIndex) {
    const auto block = randomBlock(1001, 1);
    const struct {
        int64_t rate;
        int32_t hz;
    } cases[] = {{4000000, 120}, {4000000, -1999999}, {8000, 2000}, {48000, 7}, {1000000, 2147483647}};
    for (const auto& c : cases)
        for (int64_t start : kStarts) {
            auto fast = block, slow = block;
            shiftFrequency(fast.data(), 1001, c.rate, c.hz, start);
            test::referenceShift(slow.data(), 1001, c.rate, c.hz, start);
            EXPECT_LT(worstRelative(fast, slow), 4e-16 * (1 + std::log2(1.0 + static_cast<double>(start))))
                << c.rate << " Hz " << c.hz << " start " << start;
        }
}

TEST(PhaseReference, DelayStageAtEveryIndex) {
    const struct {
        int order, n;
        int64_t rate;
        double delay, offset;
    } cases[] = {
        {10, 1024, 4000000, 1.23456e-4, 120.0},  // the pair job's delay and offset, a full block
        {10, 700, 8000, 0.000125, 0.0},          // one whole sample, padded
        {12, 4096, 1000000, -3.3e-6, -500.9},    // negative delay
        {8, 256, 1000, 0.0, 0.0},                // nothing but the transforms
        {1, 2, 10, 0.05, 0.0},
        {20, 1000000, 4000000, 1.23456e-4, 120.0},  // the split transform, padded
    };
    for (const auto& c : cases) {
        DelayStage stage(c.order, {c.rate, c.delay, c.offset});
        const auto in = randomBlock(c.n, static_cast<unsigned>(c.order));
        for (int64_t start : kStarts) {
            if (c.order >= DelayStage::kSplitOrder && start != 0 && start != (int64_t{1} << 30)) continue;  // slow
            std::vector<double2> work(static_cast<size_t>(stage.fftLength()));
            stage.apply(in.data(), work.data(), c.n, start);
            work.resize(in.size());
            const auto ref = test::referenceStage(c.order, c.rate, c.delay, c.offset, in, start);
            // Transform rounding grows with the order; the phases must add nothing visible.
            EXPECT_LT(worstRelative(work, ref), 1e-14) << "order " << c.order << " start " << start;
        }
    }
}

// Rotors computed once, on this thread or spread over a pool, give the bits
// of rotors computed per block.
TEST(PhaseReference, CachedRampGivesTheSameBits) {
    WorkerPool pool(3);
    for (int order : {3, 10, 17, 20}) {
        const DelaySettings settings{4000000, 1.23456e-4, 120};
        DelayStage plain(order, settings), cached(order, settings), pooled(order, settings);
        ASSERT_TRUE(cached.cacheRamp());
        ASSERT_TRUE(pooled.cacheRamp(&pool));
        const int n = std::min(1000000, 1 << order);
        const auto in = randomBlock(n, 5);
        for (int64_t start : {int64_t{0}, int64_t{3}, int64_t{1} << 30}) {
            std::vector<double2> a(static_cast<size_t>(plain.fftLength())), b(a.size()), c(a.size());
            plain.apply(in.data(), a.data(), n, start);
            cached.apply(in.data(), b.data(), n, start);
            pooled.apply(in.data(), c.data(), n, start);
            EXPECT_EQ(std::memcmp(a.data(), b.data(), static_cast<size_t>(n) * sizeof(double2)), 0)
                << "order " << order << " start " << start;
            EXPECT_EQ(std::memcmp(a.data(), c.data(), static_cast<size_t>(n) * sizeof(double2)), 0)
                << "order " << order << " start " << start << ", rotors from the pool";
        }
    }
}
