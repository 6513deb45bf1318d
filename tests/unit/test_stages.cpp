// New stage kinds join a generator's program from outside the library's
// own list: a gain, and a stage that reads the stream's past.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp/random.h"
#include "dsp/stage.h"
#include "generators/generation_loop.h"
#include "support/iq_io.h"
#include "support/temp_dir.h"

using namespace corvane;

namespace {

class GainStage final : public Stage {
public:
    explicit GainStage(double gain) : gain_(gain) {}
    Status prepare(const StreamShape&, WorkerPool*) override { return Status::ok(); }
    Status process(const double2* src, double2* dst, int32_t count, int64_t, BlockPort&) const override {
        for (int32_t i = 0; i < count; ++i) dst[i] = {src[i].x * gain_, src[i].y * gain_};
        return Status::ok();
    }

private:
    double gain_;
};

// y[n] = x[n] - x[n - 1]: one sample of history, x[-1] = 0.
class DifferenceStage final : public Stage {
public:
    Status prepare(const StreamShape&, WorkerPool*) override { return Status::ok(); }
    Status process(const double2* src, double2* dst, int32_t count, int64_t, BlockPort&) const override {
        for (int32_t i = count - 1; i >= 0; --i) dst[i] = {src[i].x - src[i - 1].x, src[i].y - src[i - 1].y};
        return Status::ok();
    }
    int32_t history() const override { return 1; }
};

using B = SinkProgram::Buffer;

bool same(const std::vector<std::vector<short2>>& a, const std::vector<std::vector<short2>>& b) {
    if (a.size() != b.size()) return false;
    for (size_t f = 0; f < a.size(); ++f)
        if (a[f].size() != b[f].size() || std::memcmp(a[f].data(), b[f].data(), a[f].size() * sizeof(short2)) != 0)
            return false;
    return true;
}
constexpr int64_t kRate = 4194312;  // 1000 ms: 17 blocks of 2^18 samples

// The block itself into file 0, the stage's output into file 1.
std::vector<std::vector<short2>> generate(std::unique_ptr<Stage> stage, int threads, const test::TempDir& dir,
                                          const Waveform& waveform = qpskWaveform()) {
    GenerationJob job;
    job.waveform = waveform;
    job.sampleRate = kRate;
    job.durationMs = 1000;
    const std::string a = dir.file("a" + std::to_string(threads)), b = dir.file("b" + std::to_string(threads));
    job.outputs = {a.c_str(), b.c_str()};
    job.program.write(B::Block, 0).then(std::move(stage), B::Block, B::Copy).write(B::Copy, 1);
    SeededSource seeds(9);
    JobOptions o;
    o.seeds = &seeds;
    o.threads = threads;
    EXPECT_TRUE(bool(runGeneration(std::move(job), o)));
    return {test::readIq(a), test::readIq(b)};
}

// Stored values are truncated: the stage's output of the exact block and
// the same function of the stored block differ by less than `slack`.
void expectClose(int stored, double expected, double slack, size_t i) {
    ASSERT_LT(std::abs(stored - expected), slack) << "sample " << i;
}

TEST(Stages, GainStageAddedFromOutside) {
    test::TempDir dir;
    const auto one = generate(std::make_unique<GainStage>(0.5), 1, dir);
    ASSERT_EQ(one[0].size(), size_t(kRate));
    ASSERT_EQ(one[1].size(), one[0].size());
    for (size_t i = 0; i < one[0].size(); ++i) {
        expectClose(one[1][i].x, 0.5 * one[0][i].x, 1.0, i);
        expectClose(one[1][i].y, 0.5 * one[0][i].y, 1.0, i);
    }
    // Its blocks on workers give the same bytes.
    const auto three = generate(std::make_unique<GainStage>(0.5), 3, dir);
    EXPECT_TRUE(same(three, one));
}

TEST(Stages, HistoryCarriesAcrossBlocks) {
    test::TempDir dir;
    const auto one = generate(std::make_unique<DifferenceStage>(), 1, dir);
    const auto& x = one[0];
    const auto& y = one[1];
    ASSERT_EQ(y.size(), x.size());
    expectClose(y[0].x, x[0].x, 1.0, 0);  // nothing before the stream
    for (size_t i = 1; i < x.size(); ++i) {
        expectClose(y[i].x, x[i].x - x[i - 1].x, 2.0, i);
        expectClose(y[i].y, x[i].y - x[i - 1].y, 2.0, i);
    }
    const auto three = generate(std::make_unique<DifferenceStage>(), 3, dir);
    EXPECT_TRUE(same(three, one));
}

// Another waveform through the same chain: two points at 8 samples per
// symbol give 8 samples a symbol, the same bytes on workers.
TEST(Stages, OtherWaveformThroughTheChain) {
    test::TempDir dir;
    Waveform bpsk = qpskWaveform();
    bpsk.constellation = {{500.0, 0.0}, {-500.0, 0.0}};
    bpsk.samplesPerSymbol = 8;
    const auto one = generate(std::make_unique<GainStage>(1.0), 1, dir, bpsk);
    ASSERT_EQ(one[0].size(), size_t(kRate / 8 * 8));
    bool negative = false, positive = false;
    for (const short2& s : one[0]) {
        ASSERT_EQ(s.y, 0);
        negative = negative || s.x < -100;
        positive = positive || s.x > 100;
    }
    EXPECT_TRUE(negative && positive);
    EXPECT_TRUE(same(generate(std::make_unique<GainStage>(1.0), 3, dir, bpsk), one));
}

}  // namespace
