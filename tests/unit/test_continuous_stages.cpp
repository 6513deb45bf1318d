// The continuous line and the phase-law shifter as chain stages: the same
// bits whatever the blocks' length, with or without a pool, and with a law
// given per block as with a fixed one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/continuous_stages.h"
#include "dsp/random.h"
#include "parallel/worker_pool.h"

using namespace corvane;

namespace {

// The least a stage needs around it to run alone: seeds from a fixed source, no record buffers,
// and writes that succeed at once. The source is a member because seeds() hands out a reference to
// it.
struct NoPort final : BlockPort {
    SeededSource source{1};
    SeedSource& seeds() override { return source; }
    void* records(size_t) override { return nullptr; }
    Status written(size_t) override { return Status::ok(); }
};

// Seeded afresh with 9 on each call, so the input is the same in every run of the tests.
std::vector<double2> randomStream(size_t n) {
    std::mt19937 g(9);
    std::normal_distribution<double> d;
    std::vector<double2> x(n);
    for (double2& s : x) s = {d(g), d(g)};
    return x;
}

// The stage's outputs over the stream in blocks of `block`, the stream
// followed by latency() zeros; outputs 0 .. n-1.
std::vector<double2> run(Stage& stage, const std::vector<double2>& x, int32_t block, WorkerPool* pool) {
    const auto n = static_cast<int64_t>(x.size());
    EXPECT_TRUE(stage.prepare({1000000, n, block}, pool));
    std::vector<double2> in(x);
    // A stage with latency holds back its last latency() outputs until more input comes; the zeros
    // push them out.
    in.resize(size_t(n + stage.latency()), double2{0.0, 0.0});
    std::vector<double2> out(in.size());
    NoPort port;
    for (int64_t t = 0; t < int64_t(in.size()); t += block) {
        // The last block may be short: 60000 samples with no latency, in blocks of 4096, end in
        // one of 2656.
        const auto m = static_cast<int32_t>(std::min<int64_t>(block, int64_t(in.size()) - t));
        EXPECT_TRUE(stage.process(in.data() + t, out.data() + t, m, t, port));
    }
    // Output latency() belongs to input 0, so dropping that many lines out[j] up with x[j].
    out.erase(out.begin(), out.begin() + stage.latency());
    out.resize(size_t(n));
    return out;
}

// Stricter than ==, since 0.0 and -0.0 differ here; the sizes are compared first so that memcmp
// stays inside both.
bool sameBits(const std::vector<double2>& a, const std::vector<double2>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double2)) == 0;
}

// Each run gets a fresh stage, so no delay-line history passes from one block length to the next.
TEST(ContinuousStages, LineGivesTheSameBitsForAnyBlocksPoolAndLawOfBlock) {
    const std::vector<double2> x = randomStream(60000);
    WorkerPool pool(3);
    for (const double D : {123.37, -2000.6, 0.5}) {
        const ContinuousDelay::Settings range{D, D};
        ContinuousDelayStage fixed(range, DelayLaw::constant(D));
        const std::vector<double2> ref = run(fixed, x, 4096, nullptr);
        ContinuousDelayStage pooled(range, DelayLaw::constant(D));
        EXPECT_TRUE(sameBits(ref, run(pooled, x, 40000, &pool))) << D;
        int asked = 0;
        ContinuousDelayStage perBlock(range, [&](int64_t, int32_t) {
            ++asked;
            return DelayLaw::constant(D);
        });
        EXPECT_TRUE(sameBits(ref, run(perBlock, x, 1000, nullptr))) << D;
        // 60000 samples in blocks of 1000 take at least 60 calls of process, so the law is asked
        // for at least that often.
        EXPECT_GT(asked, 59);
    }
}

TEST(ContinuousStages, ShifterGivesTheSameBitsInPartsAndWithALawOfBlock) {
    const std::vector<double2> x = randomStream(70000);
    WorkerPool pool(3);
    const PhaseLaw law = PhaseLaw::offset(12.5, 3.0, 1000000);
    PhaseShiftStage fixed(law, 500);
    const std::vector<double2> ref = run(fixed, x, 70000, nullptr);
    PhaseShiftStage pooled(law, 500);
    EXPECT_TRUE(sameBits(ref, run(pooled, x, 70000, &pool)));
    PhaseShiftStage perBlock([&](int64_t, int32_t) { return law; }, 500);
    EXPECT_TRUE(sameBits(ref, run(perBlock, x, 3000, nullptr)));
    // Sample j is turned by the law at index j - 500.
    for (size_t j : {size_t(0), size_t(12345), size_t(69999)}) {
        // turnAt counts in whole turns, hence the 2 pi; sample 0 takes the law at index -500,
        // sample 12345 at 11845.
        const double turn = law.turnAt(int64_t(j) - 500) * 2 * M_PI;
        const double2 want{x[j].x * std::cos(turn) - x[j].y * std::sin(turn),
                           x[j].x * std::sin(turn) + x[j].y * std::cos(turn)};
        EXPECT_NEAR(ref[j].x, want.x, 1e-12);
        EXPECT_NEAR(ref[j].y, want.y, 1e-12);
    }
}

}  // namespace
