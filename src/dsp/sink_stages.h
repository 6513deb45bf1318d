// The stages that end a generator's chain: noise, and the conversion of a
// buffer into the records of an output.
#pragma once

#include <cstddef>
#include <vector>

#include "core/storage.h"
#include "dsp/stage.h"

namespace corvane {

// Complex white Gaussian noise snrDb below the block's measured power (or
// below powerDb, when that is not negative: a signal that bursts), two
// seed requests per block (real parts first), in place (src and dst one
// buffer). With a write number, the noisy block is also converted into that
// write's records in the same pass, and kept in the buffer only when
// keepNoisy is set (a later stage reads it).
class NoiseStage final : public Stage {
public:
    explicit NoiseStage(double snrDb, double powerDb = -1.0) : snrDb_(snrDb), powerDb_(powerDb) {}
    NoiseStage(double snrDb, size_t write, bool keepNoisy, const Storage& storage = {}, double powerDb = -1.0)
        : snrDb_(snrDb), powerDb_(powerDb), stores_(true), write_(write), keepNoisy_(keepNoisy), storage_(storage) {}

    // pool, when not null, draws a storing stage's two noise streams at
    // once: only for a program whose blocks come one at a time.
    Status prepare(const StreamShape& shape, WorkerPool* pool) override;
    Status process(const double2* src, double2* dst, int32_t count, int64_t t, BlockPort& port) const override;
    int seedsPerBlock() const override { return 2; }

private:
    double snrDb_;
    double powerDb_;
    WorkerPool* pool_ = nullptr;
    mutable std::vector<double> scratch_;  // [2 blockSamples] with a pool
    bool stores_ = false;
    size_t write_ = 0;
    bool keepNoisy_ = false;
    Storage storage_;
};

// Converts the block into the records of write number `write`.
class WriteStage final : public Stage {
public:
    explicit WriteStage(size_t write, const Storage& storage = {}) : write_(write), storage_(storage) {}

    Status prepare(const StreamShape&, WorkerPool*) override { return Status::ok(); }
    Status process(const double2* src, double2* dst, int32_t count, int64_t t, BlockPort& port) const override;

private:
    size_t write_;
    Storage storage_;
};

}  // namespace corvane
