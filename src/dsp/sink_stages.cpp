/*
 * Finishes a chain by adding noise to a block, by converting it into output records, or by both. A
 * storing stage asks the port for the write's records, fills them, and only then calls written(),
 * whose status it returns. prepare() settles whether a pool draws the noise, and process() follows
 * that choice.
 */
#include "dsp/sink_stages.h"

#include <algorithm>

#include "dsp/random.h"
#include "parallel/worker_pool.h"
#include "samples/sample_formats.h"

namespace corvane {

Status NoiseStage::prepare(const StreamShape& shape, WorkerPool* pool) {
    pool_ = stores_ && pool && pool->workers() > 0 ? pool : nullptr;
    // Clamped first, since a negative block size would wrap to a huge size_t.
    if (pool_) scratch_.assign(2 * static_cast<size_t>(std::max<int32_t>(shape.blockSamples, 0)), 0.0);
    return Status::ok();
}

Status NoiseStage::process(const double2* src, double2* dst, int32_t count, int64_t, BlockPort& port) const {
    if (src != dst) std::copy(src, src + count, dst);
    if (!stores_) {
        addNoise(dst, count, powerDb_, snrDb_, port.seeds());
        return Status::ok();
    }
    if (pool_)
        addNoiseAndStore(dst, count, powerDb_, snrDb_, port.seeds(), storage_, port.records(write_), keepNoisy_, *pool_,
                         scratch_.data());
    else
        addNoiseAndStore(dst, count, powerDb_, snrDb_, port.seeds(), storage_, port.records(write_), keepNoisy_);
    return port.written(write_);
}

Status WriteStage::process(const double2* src, double2*, int32_t count, int64_t, BlockPort& port) const {
    store(storage_, src, port.records(write_), count);
    return port.written(write_);
}

}  // namespace corvane
