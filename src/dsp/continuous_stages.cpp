/*
 * Runs a phase turn or a delay over one block of a stream, whole or in parts on a pool. prepare()
 * keeps the pool only if it has workers, and process() settles the block's law on the calling
 * thread before any part starts. Phase parts depend only on their samples and indices, while delay
 * parts share one history, which must take in the whole block before they begin.
 */
#include "dsp/continuous_stages.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "parallel/worker_pool.h"

namespace corvane {

namespace {
// Outputs per part of a block rendered over a pool: enough to amortise a task.
constexpr int32_t kPart = 16384;

WorkerPool* usablePool(WorkerPool* pool) { return pool && pool->workers() > 0 ? pool : nullptr; }

// fn(from, n) over [0, count) in parts, on the pool when there is one.
template <class Fn>
void inParts(WorkerPool* pool, int32_t count, Fn&& fn) {
    if (!pool || count <= kPart) {
        fn(0, count);
        return;
    }
    // Rounds up: 40000 outputs make 3 parts, of 16384, 16384 and 7232.
    const int64_t parts = (count + kPart - 1) / kPart;
    pool->forEach(parts, [&](int64_t p) {
        const int64_t from = p * kPart;
        fn(from, static_cast<int32_t>(std::min<int64_t>(kPart, count - from)));
    });
}

}  // namespace

Status PhaseShiftStage::prepare(const StreamShape&, WorkerPool* pool) {
    pool_ = usablePool(pool);
    return Status::ok();
}

Status PhaseShiftStage::process(const double2* src, double2* dst, int32_t count, int64_t t, BlockPort&) const {
    const int64_t first = t - origin_;
    const PhaseLaw law = lawOfBlock_ ? lawOfBlock_(first, count) : shifter_.law();
    // Each part passes its own first index, so the phase runs on unbroken across the cuts.
    inParts(pool_, count, [&](int64_t from, int32_t n) { rotateByLaw(law, src + from, dst + from, n, first + from); });
    return Status::ok();
}

ContinuousDelayStage::ContinuousDelayStage(const ContinuousDelay::Settings& range, const DelayLaw& law)
    : line_(range) {
    line_.setLaw(law);
}

ContinuousDelayStage::ContinuousDelayStage(const ContinuousDelay::Settings& range, LawOfBlock lawOfBlock)
    : line_(range), lawOfBlock_(std::move(lawOfBlock)) {}

Status ContinuousDelayStage::prepare(const StreamShape& shape, WorkerPool* pool) {
    if (!line_.usable()) return Status::invalid("the delay is beyond the continuous line's range");
    // At least 1, since the line refuses a capacity of 0.
    if (!line_.prepare(std::max<int32_t>(shape.blockSamples, 1)))
        return Status::resource("not enough memory for the delay line's history");
    pool_ = usablePool(pool);
    return Status::ok();
}

Status ContinuousDelayStage::process(const double2* src, double2* dst, int32_t count, int64_t t,
                                     BlockPort&) const {
    if (count <= 0) return Status::ok();
    // The law is asked for output indices, latency() behind input index t, and replaces whatever
    // setLaw() left.
    if (lawOfBlock_) line_.setLaw(lawOfBlock_(t - line_.latency(), count));
    if (!pool_ || count <= kPart) {
        if (!line_.process(src, dst, count, t)) return Status::internal("the delay line could not render a block");
        return Status::ok();
    }
    // The block joins the history first (dst may be src), then its outputs
    // are rendered in parts: render() reads nothing but its arguments.
    line_.prime(src, count, t);
    const HistoryView view = line_.historyView();
    const int64_t first = t - line_.latency();
    // One char per part rather than vector<bool>, whose packed bits would race when parts finish
    // on different threads.
    std::vector<char> ok(static_cast<size_t>((count + kPart - 1) / kPart), 1);
    inParts(pool_, count, [&](int64_t from, int32_t n) {
        ok[static_cast<size_t>(from / kPart)] = line_.render(view, line_.law(), dst + from, first + from, n) ? 1 : 0;
    });
    // A failed part has zeroed only its own stretch of dst and the others keep their outputs, so
    // the status alone tells whether the block is usable.
    if (std::find(ok.begin(), ok.end(), 0) != ok.end())
        return Status::internal("the delay line could not render a block");
    return Status::ok();
}

}  // namespace corvane
