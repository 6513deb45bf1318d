// Piecewise Chebyshev fit of a smooth function of time, so that a delay line
// and a phase law can read tau(t) and phi(t) per sample in double precision
// without solving the light-time each time.
//
// Each block is interpolated at degree + 1 Chebyshev nodes (in long double);
// a block whose error, checked between the nodes, exceeds the tolerance is
// halved (at most 12 times, and not once the error is down to the double
// rounding of the block's values). Evaluation is Clenshaw's recurrence in double:
// its rounding is ~1e-16 of the value, which for the phase (relative to the
// epoch) is far below the 1e-6 rad the phase law needs.
#pragma once

#include <functional>
#include <vector>

namespace corvane {

class SmoothFit {
public:
    // f over [begin, end] (s), blocks of at most blockLength.
    SmoothFit(const std::function<long double(long double)>& f, long double begin, long double end,
              long double blockLength, int degree, long double tolerance);

    double operator()(double t) const;  // t inside [begin, end]; outside it extrapolates the end block
    size_t blockCount() const { return starts_.size(); }
    long double maxCheckedError() const { return maxError_; }

private:
    void fitBlock(const std::function<long double(long double)>& f, long double a, long double b, int depth);

    int degree_;
    long double tolerance_;
    long double maxError_ = 0;
    std::vector<double> starts_, widths_;  // per block
    std::vector<double> coefficients_;      // (degree + 1) per block
};

}  // namespace corvane
