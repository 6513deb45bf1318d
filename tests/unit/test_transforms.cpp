/*
 * Checks the DFT and FFT engines against a direct DFT, by round trips and by signals whose
 * spectrum is known, and the allocator that supplies aligned buffers. An engine is planned with
 * init before it transforms; a status of 0 means success, and an unplanned engine must report an
 * error. The forward transform is unscaled and the inverse carries the 1/n, so forward then
 * inverse gives the input back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

#include "dsp/transform_engines.h"
#include "ipp/ipps.h"
#include "support/iq_io.h"

using namespace corvane;
using cd = std::complex<double>;

namespace {

// The seed fixes the block, so a failure repeats. Braces evaluate left to right, so x is drawn
// before y.
std::vector<double2> randomBlock(int n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1000, 1000);
    std::vector<double2> v(n);
    for (auto& s : v) s = {u(g), u(g)};
    return v;
}

double maxDiff(const double2* a, const double2* b, int n) {
    double m = 0;
    for (int i = 0; i < n; ++i) m = std::max({m, std::abs(a[i].x - b[i].x), std::abs(a[i].y - b[i].y)});
    return m;
}

// Aligned storage from the platform layer, released with it.
struct Buffer {
    explicit Buffer(int n) : p(ipp::ippsMalloc_64fc(n)) {}
    ~Buffer() { ipp::ippsFree(p); }
    // Owned by this Buffer alone: the destructor frees it, so a Buffer is used in place and not
    // copied.
    double2* p;
};

}  // namespace

TEST(Platform, AllocatorAlignsAndZeroes) {
    for (int n : {1, 3, 1000}) {
        Buffer b(n);
        ASSERT_NE(b.p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.p) % 64, 0u);
        // The zeros checked below come from this call, not from the allocation.
        EXPECT_EQ(ipp::ippsZero_64fc(b.p, n), ipp::ippStsNoErr);
        for (int i = 0; i < n; ++i) EXPECT_EQ(b.p[i].x, 0.0);
    }
    EXPECT_EQ(ipp::ippsMalloc_64fc(-1), nullptr);
    EXPECT_EQ(ipp::ippsMalloc_8u(int64_t{1} << 50), nullptr);  // reported, not thrown
    ipp::ippsFree(nullptr);
}

// Every length against a direct DFT in long double, forward and inverse.
TEST(DftEngine, MatchesDirectDft) {
    // Primes (2, 7, 97, 509), a power of two (64), mixed composites and the trivial length 1 are
    // all covered.
    for (int n : {1, 2, 7, 12, 64, 97, 100, 360, 509}) {
        IfeCTCDFT dft;
        ASSERT_EQ(dft.init(n, 2, 1), 0) << n;
        auto x = randomBlock(n, n);
        std::vector<cd> xc(n);
        for (int i = 0; i < n; ++i) xc[i] = {x[i].x, x[i].y};
        auto ref = test::referenceDft(xc, -1);
        std::vector<double2> y(n);
        ASSERT_EQ(dft.forward(x.data(), y.data()), 0);
        double err = 0, scale = 0;
        for (int i = 0; i < n; ++i) {
            err = std::max(err, std::abs(cd(y[i].x, y[i].y) - ref[i]));
            scale = std::max(scale, std::abs(ref[i]));
        }
        // The allowance grows with the length and the largest bin; the added 1e-9 keeps it above
        // zero when the bins are small.
        EXPECT_LT(err, 1e-13 * n * scale + 1e-9) << "length " << n;
        std::vector<double2> back(n);
        ASSERT_EQ(dft.inverse(y.data(), back.data()), 0);
        EXPECT_LT(maxDiff(back.data(), x.data(), n), 1e-9) << "length " << n;
    }
}

TEST(FftEngine, MatchesDirectDftAndRoundTrips) {
    // Orders are exponents: 0 is a single point and 10 is 1024 points.
    for (int order : {0, 1, 3, 8, 10}) {
        const int n = 1 << order;
        IfeCTCFFT fft;
        ASSERT_EQ(fft.init(order, 2, 1), 0);
        auto x = randomBlock(n, 7 + order);
        std::vector<cd> xc(n);
        for (int i = 0; i < n; ++i) xc[i] = {x[i].x, x[i].y};
        auto ref = test::referenceDft(xc, -1);
        std::vector<double2> y(n), z = x;
        ASSERT_EQ(fft.forward(x.data(), y.data()), 0);
        ASSERT_EQ(fft.forwardInPlace(z.data()), 0);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(std::abs(cd(y[i].x, y[i].y) - ref[i]), 0, 1e-9 * n);
        // Compared without tolerance, so the in-place and two-array calls must agree in value
        // exactly.
        EXPECT_EQ(maxDiff(y.data(), z.data(), n), 0.0);  // same array as src and dst: same result
        ASSERT_EQ(fft.inverseInPlace(z.data()), 0);
        EXPECT_LT(maxDiff(z.data(), x.data(), n), 1e-9);
        // Here the two-array call gets the same pointer twice, which must work as the in-place one
        // does.
        ASSERT_EQ(fft.inverse(y.data(), y.data()), 0);
        EXPECT_LT(maxDiff(y.data(), x.data(), n), 1e-9);
    }
}

TEST(Engines, ConstantBlockTransformsToOneBin) {
    const double2 a{3.5, -2.0};
    for (int n : {1 << 12, 100000, 3062500 / 49}) {
        IfeCTCDFT dft;
        ASSERT_EQ(dft.init(n, 2, 1), 0);
        std::vector<double2> x(n, a), y(n);
        dft.forward(x.data(), y.data());
        // Bin 0 is the plain sum of the input: for n = 4096 it is 14336 in x and -8192 in y.
        EXPECT_NEAR(y[0].x, n * a.x, 1e-9 * n);
        EXPECT_NEAR(y[0].y, n * a.y, 1e-9 * n);
        double rest = 0;
        for (int i = 1; i < n; ++i) rest = std::max(rest, std::hypot(y[i].x, y[i].y));
        EXPECT_LT(rest, 1e-7 * n);
    }
}

// Large lengths the mergers use, a prime among them: round trip and a tone.
TEST(Engines, LargeLengthsRoundTripAndPlaceATone) {
    for (int n : {100000, 765625, 765613, 3062500}) {
        IfeCTCDFT dft;
        ASSERT_EQ(dft.init(n, 2, 1), 0);
        Buffer x(n), y(n), z(n);
        const int bin = 1234;
        for (int j = 0; j < n; ++j) {
            // The product reaches about 3.8e9 at the largest length, beyond 32 bits, hence
            // int64_t. Reducing it modulo n keeps the angle under one turn, so the cosine and sine
            // stay accurate for late samples.
            const double ph = 2 * M_PI * double((int64_t(bin) * j) % n) / n;
            x.p[j] = {std::cos(ph), std::sin(ph)};
        }
        dft.forward(x.p, y.p);
        // A tone with a positive exponent and a whole number of cycles puts n in its own bin and
        // leaves the neighbour near zero.
        EXPECT_NEAR(y.p[bin].x, n, 1e-6 * n) << n;
        EXPECT_LT(std::hypot(y.p[bin + 1].x, y.p[bin + 1].y), 1e-6 * n);
        dft.inverse(y.p, z.p);
        EXPECT_LT(maxDiff(x.p, z.p, n), 1e-9) << n;
    }
}

TEST(Engines, UnalignedArraysGiveTheSameResult) {
    const int n = 256;
    IfeCTCFFT fft;
    ASSERT_EQ(fft.init(8, 2, 1), 0);
    auto x = randomBlock(n, 3);
    Buffer a(n), b(n);
    std::copy(x.begin(), x.end(), a.p);
    fft.forward(a.p, b.p);
    std::vector<double> raw(2 * n + 2);  // a double2 one double off any 16-byte boundary
    // Storage already off a 16-byte boundary is used as it is; otherwise it moves on by one
    // double. The two spare doubles in raw leave room for that.
    auto* shifted = reinterpret_cast<double2*>(raw.data() + ((reinterpret_cast<uintptr_t>(raw.data()) % 16) ? 0 : 1));
    std::copy(x.begin(), x.end(), shifted);
    fft.forwardInPlace(shifted);
    // Within a tolerance, not bit for bit: alignment may change the rounding but not the result
    // beyond it.
    EXPECT_LT(maxDiff(shifted, b.p, n), 1e-9);
}

TEST(Engines, UnplannedEngineReportsAndDestroysCleanly) {
    { IfeCTCFFT never; }
    { IfeCTCDFT never; }
    IfeCTCFFT fft;
    double2 v[4] = {};
    EXPECT_NE(fft.forwardInPlace(v), 0);
    IfeCTCDFT dft;
    EXPECT_NE(dft.forward(v, v), 0);
    EXPECT_NE(dft.init(0, 2, 1), 0);
    IfeCTCFFT bad;
    EXPECT_NE(bad.init(-1, 2, 1), 0);
    // Order 40 would mean 2^40 points; init must refuse it with a status.
    EXPECT_NE(bad.init(40, 2, 1), 0);
}

TEST(Engines, PlanningOnManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    // Starting at 1.0 makes a thread that returns early, because init failed, fail the final
    // check.
    std::vector<double> errors(8, 1.0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &errors] {
            double worst = 0;
            for (int rep = 0; rep < 20; ++rep) {
                // Lengths run from 1000 to 1278 and no two threads share one, so different plans
                // are made at the same time.
                const int n = 1000 + 37 * t + rep;
                IfeCTCDFT dft;
                if (dft.init(n, 2, 1) != 0) return;
                auto x = randomBlock(n, t * 100 + rep);
                std::vector<double2> y(n), z(n);
                dft.forward(x.data(), y.data());
                dft.inverse(y.data(), z.data());
                worst = std::max(worst, maxDiff(x.data(), z.data(), n));
            }
            // Each thread writes only its own element, so no lock is needed; the joins below come
            // before the reads.
            errors[t] = worst;
        });
    for (auto& th : threads) th.join();
    for (double e : errors) EXPECT_LT(e, 1e-9);
}
