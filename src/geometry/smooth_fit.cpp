/*
 * Replaces an expensive function by short Chebyshev series, one per block of time. The constructor
 * cuts the span into equal blocks and fitBlock samples, checks and, where needed, halves each of
 * them. Accepted blocks are appended in time order to three parallel arrays, and operator() relies
 * on that order to find its block by binary search. Fitting runs in long double; the stored series
 * and its evaluation are double.
 */
#include "geometry/smooth_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace corvane {

namespace {

// Sums c[k] T_k(x) from the highest term down, without forming the polynomials. With c = {1, 2, 3}
// and x = 0.5, b1 becomes 3, then 5 with b2 = 3, and the result is 2.5 - 3 + 1 = 0.5.
long double clenshaw(const long double* c, int n, long double x) {
    long double b1 = 0, b2 = 0;
    for (int k = n - 1; k >= 1; --k) {
        const long double b0 = 2 * x * b1 - b2 + c[k];
        b2 = b1;
        b1 = b0;
    }
    return x * b1 - b2 + c[0];
}

}  // namespace

SmoothFit::SmoothFit(const std::function<long double(long double)>& f, long double begin, long double end,
                     long double blockLength, int degree, long double tolerance)
    : degree_(degree), tolerance_(tolerance) {
    // The negated comparisons also reject NaN. An empty span, begin == end, is accepted.
    if (!(end >= begin) || !(blockLength > 0) || degree < 1 || !std::isfinite(begin) || !std::isfinite(end))
        throw std::invalid_argument("smooth fit: bad span, block length or degree");
    // Keeps the width above zero for an empty span, since evaluation divides by it.
    const long double span = std::max(end - begin, blockLength * 1e-9L);
    // Rounding up keeps blocks within blockLength: a span of 25 with blocks of 10 gives 3 blocks
    // of 8.33.
    const long long blocks = std::max(1LL, static_cast<long long>(std::ceil(span / blockLength)));
    const long double width = span / blocks;
    for (long long i = 0; i < blocks; ++i) fitBlock(f, begin + i * width, begin + (i + 1) * width, 0);
}

void SmoothFit::fitBlock(const std::function<long double(long double)>& f, long double a, long double b, int depth) {
    const int n = degree_ + 1;
    const long double pi = std::numbers::pi_v<long double>;
    const long double mid = (a + b) / 2, half = (b - a) / 2;
    std::vector<long double> values(static_cast<size_t>(n)), c(static_cast<size_t>(n), 0);
    // The nodes are the roots of T_n, all strictly inside the block, so its ends are extrapolated
    // slightly.
    for (int j = 0; j < n; ++j) values[static_cast<size_t>(j)] = f(mid + half * std::cos(pi * (j + 0.5L) / n));
    for (int k = 0; k < n; ++k) {
        long double sum = 0;
        for (int j = 0; j < n; ++j) sum += values[static_cast<size_t>(j)] * std::cos(pi * k * (j + 0.5L) / n);
        c[static_cast<size_t>(k)] = sum * 2 / n;
    }
    // The cosines' squares sum to n for k = 0 but to n/2 for the other k, so the common factor 2/n
    // is twice too large here.
    c[0] /= 2;
    // Between the nodes and at the ends, where interpolation errs most.
    long double err = 0, magnitude = 0;
    for (long double x : {-1.0L, -0.77L, -0.31L, 0.13L, 0.58L, 1.0L}) {
        const long double v = f(mid + half * x);
        err = std::max(err, std::fabs(clenshaw(c.data(), n, x) - v));
        magnitude = std::max(magnitude, std::fabs(v));
    }
    // No block can beat the double rounding of its own values: splitting
    // further would only multiply blocks.
    const long double floor = 16 * std::numeric_limits<double>::epsilon() * magnitude;
    // The left half must go first to keep starts_ ascending. At depth 12, 1/4096 of the original
    // block, the fit is stored whatever its error, and maxError_ shows it.
    if (err > std::max(tolerance_, floor) && depth < 12) {
        fitBlock(f, a, mid, depth + 1);
        fitBlock(f, mid, b, depth + 1);
        return;
    }
    maxError_ = std::max(maxError_, err);
    starts_.push_back(static_cast<double>(a));
    widths_.push_back(static_cast<double>(b - a));
    for (long double v : c) coefficients_.push_back(static_cast<double>(v));
}

double SmoothFit::operator()(double t) const {
    // The block is the last one starting at or before t: with starts 0, 10, 20, t = 10 picks the
    // second, at x = -1. A t before the first start uses block 0.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), t);
    const size_t i = it == starts_.begin() ? 0 : static_cast<size_t>(it - starts_.begin()) - 1;
    const double x = 2 * (t - starts_[i]) / widths_[i] - 1;
    const double* c = coefficients_.data() + i * static_cast<size_t>(degree_ + 1);
    double b1 = 0, b2 = 0;
    for (int k = degree_; k >= 1; --k) {
        const double b0 = 2 * x * b1 - b2 + c[k];
        b2 = b1;
        b1 = b0;
    }
    return x * b1 - b2 + c[0];
}

}  // namespace corvane
