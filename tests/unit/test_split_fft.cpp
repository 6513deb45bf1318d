// The split transform against the whole-length engine: the same bins at the
// documented positions, the inverse taking them back, and the same bits on
// one thread or many.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dsp/transform_engines.h"
#include "ipp/ipps.h"
#include "ipp/split_fft.h"
#include "parallel/worker_pool.h"

using namespace corvane;

namespace {

// Memory from ippsMalloc has to go back through ippsFree, not delete.
struct IppFree {
    void operator()(void* p) const { ipp::ippsFree(p); }
};
using Buffer = std::unique_ptr<double2, IppFree>;

// Equal lengths and seeds give equal contents, which the one-thread-or-many test uses to get two
// identical inputs.
Buffer randomBuffer(int64_t n, unsigned seed) {
    Buffer b(ipp::ippsMalloc_64fc(n));
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1000, 1000);
    for (int64_t i = 0; i < n; ++i) b.get()[i] = {u(g), u(g)};
    return b;
}

}  // namespace

TEST(SplitFft, BinsWhereDocumentedAndBackAgain) {
    for (int order : {8, 9, 12, 15, 20}) {
        SplitFft split(order);
        ASSERT_TRUE(split.planned()) << order;
        const int64_t N = split.length();
        ASSERT_EQ(N, int64_t{1} << order);
        Buffer x = randomBuffer(N, static_cast<unsigned>(order));
        Buffer whole(ipp::ippsMalloc_64fc(N));
        // Both transforms overwrite their input, so the copies must be taken before either runs.
        std::memcpy(whole.get(), x.get(), static_cast<size_t>(N) * sizeof(double2));
        Buffer original(ipp::ippsMalloc_64fc(N));
        std::memcpy(original.get(), x.get(), static_cast<size_t>(N) * sizeof(double2));
        IfeCTCFFT fft;
        // With this flag neither direction divides by N, so the bins compare directly and the
        // round trip below has to be scaled.
        ASSERT_EQ(fft.init(order, ipp::IPP_FFT_NODIV_BY_ANY, 1), 0);
        fft.forwardInPlace(whole.get());
        split.forward(x.get(), nullptr);
        double worst = 0, scale = 0;
        for (int64_t q = 0; q < N; ++q) {
            // The split transform leaves its bins in an order of its own; position(q) is the index
            // where bin q lies.
            const double2 a = x.get()[split.position(q)], b = whole.get()[q];
            worst = std::max(worst, std::abs(std::complex<double>(a.x - b.x, a.y - b.y)));
            scale = std::max(scale, std::abs(std::complex<double>(b.x, b.y)));
        }
        // The error is relative to the largest bin, and the bound grows with the order: 8e-14 at
        // order 8, 2e-13 at order 20.
        EXPECT_LT(worst / scale, 1e-14 * order) << "order " << order;
        split.inverse(x.get(), nullptr);
        worst = 0;
        for (int64_t i = 0; i < N; ++i) {
            const double2 a = x.get()[i], b = original.get()[i];
            // Forward and inverse together return N times the input. The bound is absolute, for
            // inputs of up to 1000 in size.
            worst = std::max({worst, std::fabs(a.x / static_cast<double>(N) - b.x), std::fabs(a.y / static_cast<double>(N) - b.y)});
        }
        EXPECT_LT(worst, 1e-9 * order) << "order " << order;
    }
}

TEST(SplitFft, SameBitsOnOneThreadOrMany) {
    SplitFft split(17);
    ASSERT_TRUE(split.planned());
    const int64_t N = split.length();
    Buffer a = randomBuffer(N, 1), b = randomBuffer(N, 1);
    WorkerPool pool(3);
    split.forward(a.get(), nullptr);
    split.forward(b.get(), &pool);
    // memcmp is stricter than comparing values, as it also tells -0.0 from 0.0.
    EXPECT_EQ(std::memcmp(a.get(), b.get(), static_cast<size_t>(N) * sizeof(double2)), 0);
    // The pool changes sides, so each buffer has one pass with it and one without. Since the
    // inputs here were just found identical, a difference afterwards comes from the inverse.
    split.inverse(a.get(), &pool);
    split.inverse(b.get(), nullptr);
    EXPECT_EQ(std::memcmp(a.get(), b.get(), static_cast<size_t>(N) * sizeof(double2)), 0);
}
