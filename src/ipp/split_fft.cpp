/*
 * Computes a large power-of-two transform in place as R rows by C columns: column transforms, a
 * twiddle factor per sample, then row transforms. The forward result is left unsorted: x[q1 * C +
 * q2] holds bin q1 + R * q2, and the inverse takes that order and returns samples in natural
 * order. Neither direction scales, so a round trip multiplies by N. Columns pass through strip
 * buffers recycled under a mutex, while rows are transformed where they lie. Plans and twiddle
 * tables are built once in the constructor and then only read.
 */
#include "ipp/split_fft.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "ipp/ipps.h"
#include "ipp/ipps_internal.h"
#include "parallel/worker_pool.h"

namespace corvane {

namespace {

// Wisdom where there is some, FFTW_ESTIMATE otherwise; the arrays given
// are never touched. Caller holds the planner mutex.
fftw_plan planMany(int n, int howmany, int dist, int sign, fftw_complex* array) {
    // Both plans are in place, with unit stride and transforms dist samples apart. FFTW requires
    // arrays passed to fftw_execute_dft later to share that placement and the planning array's
    // alignment, so x must be aligned like an ippsMalloc buffer.
    if (ipp::haveWisdom())
        if (fftw_plan p = fftw_plan_many_dft(1, &n, howmany, array, nullptr, 1, dist, array, nullptr, 1, dist, sign,
                                             FFTW_MEASURE | FFTW_WISDOM_ONLY))
            return p;
    return fftw_plan_many_dft(1, &n, howmany, array, nullptr, 1, dist, array, nullptr, 1, dist, sign, FFTW_ESTIMATE);
}

fftw_complex* asFftw(double2* p) { return reinterpret_cast<fftw_complex*>(p); }

// Runs fn over [0, count), on the pool when there is one.
template <class Fn>
void forEach(WorkerPool* pool, int64_t count, Fn fn) {
    if (pool)
        pool->forEach(count, fn);
    else
        for (int64_t i = 0; i < count; ++i) fn(i);
}

}  // namespace

// The destructor takes the planner mutex itself, so it must not run while the caller holds it.
// Null entries come from a planning failure part way.
struct SplitFft::Plans {
    fftw_plan stripForward = nullptr, stripInverse = nullptr;  // R points, kStrip of them, contiguous
    fftw_plan rowForward = nullptr, rowInverse = nullptr;      // C points, kStrip rows
    ~Plans() {
        std::lock_guard<std::mutex> lock(ipp::plannerMutex());
        for (fftw_plan p : {stripForward, stripInverse, rowForward, rowInverse})
            if (p) fftw_destroy_plan(p);
    }
};

SplitFft::SplitFft(int order) {
    // An order out of range leaves the object without tables or plans, and planned_ is not set.
    if (order < kMinOrder || order > 30) return;
    // An odd order gives the extra bit to the columns: order 23 makes R = 2048 and C = 4096.
    rowBits_ = order / 2;
    columnBits_ = order - rowBits_;
    rows_ = int64_t{1} << rowBits_;
    columns_ = int64_t{1} << columnBits_;
    const double n = static_cast<double>(length());
    low_.resize(static_cast<size_t>(columns_));
    high_.resize(static_cast<size_t>(rows_));
    // Two short tables replace one of N entries: low_ holds the fine steps of 1/N turn, high_ the
    // coarse steps of 1/R turn, which equal C/N. For order 23 that is 4096 + 2048 entries instead
    // of 8388608.
    for (int64_t k = 0; k < columns_; ++k) {
        const double a = -6.283185307179586 * static_cast<double>(k) / n;
        low_[static_cast<size_t>(k)] = {std::cos(a), std::sin(a)};
    }
    for (int64_t k = 0; k < rows_; ++k) {
        const double a = -6.283185307179586 * static_cast<double>(k) / static_cast<double>(rows_);
        high_[static_cast<size_t>(k)] = {std::cos(a), std::sin(a)};
    }
    // Planned on arrays of the real sizes, which planning never touches.
    double2* strip = ipp::ippsMalloc_64fc(rows_ * kStrip);
    double2* bundle = ipp::ippsMalloc_64fc(columns_ * kStrip);
    if (strip && bundle) {
        plans_ = std::make_unique<Plans>();
        std::lock_guard<std::mutex> lock(ipp::plannerMutex());
        const int r = static_cast<int>(rows_), c = static_cast<int>(columns_);
        plans_->stripForward = planMany(r, kStrip, r, FFTW_FORWARD, asFftw(strip));
        plans_->stripInverse = planMany(r, kStrip, r, FFTW_BACKWARD, asFftw(strip));
        plans_->rowForward = planMany(c, kStrip, c, FFTW_FORWARD, asFftw(bundle));
        plans_->rowInverse = planMany(c, kStrip, c, FFTW_BACKWARD, asFftw(bundle));
        // A single missing plan makes the whole object unplanned, since each direction needs both
        // a strip and a row plan.
        planned_ = plans_->stripForward && plans_->stripInverse && plans_->rowForward && plans_->rowInverse;
    }
    // ippsFree ignores null, so this also serves when one of the two allocations failed.
    ipp::ippsFree(strip);
    ipp::ippsFree(bundle);
}

SplitFft::~SplitFft() {
    // strips_ owns each strip, lent out or not, so no transform may still be running here.
    for (double2* s : strips_) ipp::ippsFree(s);
}

// Reuses a returned strip or allocates a new one, so the number of strips grows to the most ever
// in use at once. The contents are whatever the last user left; callers fill the whole strip
// before transforming it.
double2* SplitFft::takeStrip() const {
    std::lock_guard<std::mutex> lock(stripMutex_);
    if (freeStrips_.empty()) {
        double2* s = ipp::ippsMalloc_64fc(rows_ * kStrip);
        if (!s) throw std::bad_alloc();
        strips_.push_back(s);
        return s;
    }
    double2* s = freeStrips_.back();
    freeStrips_.pop_back();
    return s;
}

void SplitFft::giveStrip(double2* strip) const {
    std::lock_guard<std::mutex> lock(stripMutex_);
    freeStrips_.push_back(strip);
}

// Gives e^(-2 pi i e / N) as the product of a coarse and a fine factor. For order 23, e = 5000
// splits into high_[1] and low_[904], as 4096 + 904 = 5000. e must lie in [0, N), which row times
// column index satisfies.
double2 SplitFft::twiddle(int64_t e) const {
    const double2 h = high_[static_cast<size_t>(e >> columnBits_)];
    const double2 l = low_[static_cast<size_t>(e & (columns_ - 1))];
    return {h.x * l.x - h.y * l.y, h.x * l.y + h.y * l.x};
}

// A row mixes samples from all columns, so the column pass has to be complete before the first
// bundle starts.
void SplitFft::forward(double2* x, WorkerPool* pool) const {
    forwardColumns(x, pool);
    eachBundle(pool, [&](int64_t first) { forwardRows(x, first); });
}

void SplitFft::inverse(double2* x, WorkerPool* pool) const {
    eachBundle(pool, [&](int64_t first) { inverseRows(x, first); });
    inverseColumns(x, pool);
}

// The strips move between rows of x and columns of the strip buffer, whose
// columns lie R samples apart: a power of two, so that the kStrip places a
// row touches share a cache set. They move kTile rows at a time, which
// makes each touch of a strip column a whole cache line or two.
constexpr int64_t kTile = 8;

// With load, the input comes from the callback, which fills kStrip samples starting at the given
// index of the natural order, and the old contents of x are never read. The loops need R to be a
// multiple of kTile, and C a multiple of kStrip.
void SplitFft::forwardColumns(double2* x, WorkerPool* pool, const Run& load) const {
    const int64_t R = rows_, C = columns_;
    // Columns, a strip of kStrip at a time: gathered, transformed, turned by
    // e^(-2 pi i n2 q1 / N) and put back in place.
    forEach(pool, C / kStrip, [&](int64_t s) {
        double2* b = takeStrip();
        const int64_t c0 = s * kStrip;
        alignas(64) double2 tile[kTile][kStrip];
        for (int64_t n1 = 0; n1 < R; n1 += kTile) {
            const double2* from[kTile];
            for (int64_t t = 0; t < kTile; ++t) {
                // Points at the row's samples in x, or at the tile when load has just filled it,
                // so the gathering loop below serves both.
                from[t] = x + (n1 + t) * C + c0;
                if (load) {
                    load((n1 + t) * C + c0, tile[t]);
                    from[t] = tile[t];
                }
            }
            for (int64_t c = 0; c < kStrip; ++c)
                for (int64_t t = 0; t < kTile; ++t) b[c * R + n1 + t] = from[t][c];
        }
        fftw_execute_dft(plans_->stripForward, asFftw(b), asFftw(b));
        for (int64_t q1 = 0; q1 < R; q1 += kTile) {
            for (int64_t c = 0; c < kStrip; ++c)
                for (int64_t t = 0; t < kTile; ++t) {
                    // After the transform the strip's row index is the frequency q1, and c0 + c is
                    // the column n2 of the exponent.
                    const double2 w = twiddle((q1 + t) * (c0 + c));
                    const double2 v = b[c * R + q1 + t];
                    tile[t][c] = {v.x * w.x - v.y * w.y, v.x * w.y + v.y * w.x};
                }
            for (int64_t t = 0; t < kTile; ++t) std::copy(tile[t], tile[t] + kStrip, x + (q1 + t) * C + c0);
        }
        giveStrip(b);
    });
}

// Hands out the index of each bundle's first sample; a bundle is kStrip whole rows, which one
// execution of a row plan covers. Bundles do not overlap, so they can be processed independently.
void SplitFft::eachBundle(WorkerPool* pool, const std::function<void(int64_t first)>& bundle) const {
    forEach(pool, rows_ / kStrip, [&](int64_t r) { bundle(r * kStrip * columns_); });
}

void SplitFft::forwardRows(double2* x, int64_t first) const {
    fftw_execute_dft(plans_->rowForward, asFftw(x + first), asFftw(x + first));
}

void SplitFft::inverseRows(double2* x, int64_t first) const {
    fftw_execute_dft(plans_->rowInverse, asFftw(x + first), asFftw(x + first));
}

// Undoes forwardColumns in reverse order: the twiddles come off before the transform. With store,
// results go to the callback in runs of kStrip and x receives none of them; adding clear then
// leaves x zeroed.
void SplitFft::inverseColumns(double2* x, WorkerPool* pool, const Run& store, bool clear) const {
    const int64_t R = rows_, C = columns_;
    forEach(pool, C / kStrip, [&](int64_t s) {
        double2* b = takeStrip();
        const int64_t c0 = s * kStrip;
        for (int64_t q1 = 0; q1 < R; q1 += kTile) {
            for (int64_t c = 0; c < kStrip; ++c)
                for (int64_t t = 0; t < kTile; ++t) {
                    const double2 w = twiddle((q1 + t) * (c0 + c));  // conjugated below
                    const double2 v = x[(q1 + t) * C + c0 + c];
                    // This is v times the conjugate of w, which cancels the forward factor because
                    // w has modulus 1.
                    b[c * R + q1 + t] = {v.x * w.x + v.y * w.y, v.y * w.x - v.x * w.y};
                }
            // These rows have just been gathered into the strip and are not read again, so they
            // can be wiped before the transform runs.
            if (clear)
                for (int64_t t = 0; t < kTile; ++t) {
                    double2* row = x + (q1 + t) * C + c0;
                    std::fill(row, row + kStrip, double2{0.0, 0.0});
                }
        }
        fftw_execute_dft(plans_->stripInverse, asFftw(b), asFftw(b));
        alignas(64) double2 tile[kTile][kStrip];
        for (int64_t n1 = 0; n1 < R; n1 += kTile) {
            for (int64_t c = 0; c < kStrip; ++c)
                for (int64_t t = 0; t < kTile; ++t) tile[t][c] = b[c * R + n1 + t];
            for (int64_t t = 0; t < kTile; ++t) {
                // The row index is now the time index n1 again, so this is the sample's position
                // in natural order.
                const int64_t at = (n1 + t) * C + c0;
                if (store)
                    store(at, tile[t]);
                else
                    std::copy(tile[t], tile[t] + kStrip, x + at);
            }
        }
        giveStrip(b);
    });
}

}  // namespace corvane
