// A power-of-two transform split into strips of columns and bundles of rows
// of small FFTW transforms, so that one transform can use many threads.
//
// N = 2^order = R rows x C columns (R = 2^floor(order/2)), row-major.
// forward() takes the natural order and leaves bin q at position(q);
// inverse() takes that order back to the natural one. Neither scales. The
// pieces, their plans and their twiddles depend on the order alone, never on
// who runs them: one thread or many give the same bits. For orders from 20
// up this is also faster on one thread than one FFTW plan of the whole
// length, whose working set no longer fits a cache.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/sample_types.h"

namespace corvane {

class WorkerPool;

class SplitFft {
public:
    static constexpr int kMinOrder = 8;  // R at least the strip width

    explicit SplitFft(int order);
    ~SplitFft();
    SplitFft(const SplitFft&) = delete;
    SplitFft& operator=(const SplitFft&) = delete;

    bool planned() const { return planned_; }
    int64_t length() const { return rows_ * columns_; }
    int64_t rows() const { return rows_; }
    int64_t columns() const { return columns_; }
    // Where forward() leaves bin q (0 <= q < length()).
    int64_t position(int64_t q) const { return (q & (rows_ - 1)) * columns_ + (q >> rowBits_); }

    // In place on a 64-byte aligned array of length() samples; pool may be
    // null (this thread alone).
    void forward(double2* x, WorkerPool* pool) const;
    void inverse(double2* x, WorkerPool* pool) const;

    // The same as three passes, so that element-wise steps can ride on them
    // while their samples are in cache. forward() is forwardColumns then
    // forwardRows on every bundle; inverse() is inverseRows on every bundle
    // then inverseColumns.
    //
    // Columns see the samples in natural order as runs of kStrip: load(at,
    // run) gives the run of positions [at, at + kStrip) instead of reading x
    // (which is then only written); store(at, run) takes the run of inverse
    // output instead of writing x (which is then left as scratch). Runs are
    // handed out in any order, several at a time.
    static constexpr int64_t kStrip = 16;
    // store may change the run it is given.
    using Run = std::function<void(int64_t at, double2* run)>;
    void forwardColumns(double2* x, WorkerPool* pool, const Run& load = {}) const;
    // With clear, inverseColumns leaves x all zeros (each sample zeroed as
    // it is read, while its cache line is at hand).
    void inverseColumns(double2* x, WorkerPool* pool, const Run& store = {}, bool clear = false) const;
    // bundle(first) for every bundle of kStrip rows, which start at split
    // position first and run for kStrip * columns() positions, several at a
    // time; bundles use forwardRows and inverseRows on their own rows.
    void eachBundle(WorkerPool* pool, const std::function<void(int64_t first)>& bundle) const;
    void forwardRows(double2* x, int64_t first) const;
    void inverseRows(double2* x, int64_t first) const;

private:
    struct Plans;
    double2* takeStrip() const;
    void giveStrip(double2* strip) const;
    double2 twiddle(int64_t e) const;  // e^(-2 pi i e / N), 0 <= e < N

    int64_t rows_ = 0, columns_ = 0;
    int rowBits_ = 0, columnBits_ = 0;
    bool planned_ = false;
    std::unique_ptr<Plans> plans_;
    std::vector<double2> low_;   // [C] e^(-2 pi i k / N)
    std::vector<double2> high_;  // [R] e^(-2 pi i k C / N)
    // Strip buffers [R x strip width], one per concurrent strip task.
    mutable std::mutex stripMutex_;
    mutable std::vector<double2*> freeStrips_;
    mutable std::vector<double2*> strips_;
};

}  // namespace corvane
