/*
 * Moves 16-bit I/Q samples between files and memory for tests, and supplies two numerical
 * references. Sample reading and writing go through the raw byte helpers, which throw when the
 * stream reports failure, and build each value from its bytes, low byte first, so the result
 * doesn't depend on the host's byte order. The direct DFT needs no FFT engine, while the delay
 * estimate uses one for a coarse whole-sample search and then refines the peak from the saved
 * cross-spectrum.
 */
#include "support/iq_io.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <sys/stat.h>

#include "dsp/transform_engines.h"

namespace corvane::test {

std::string readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<short2> readIq(const std::string& path) {
    std::string b = readBytes(path);
    // Integer division drops a trailing partial record: 7 bytes give one sample.
    std::vector<short2> s(b.size() / 4);
    for (size_t i = 0; i < s.size(); ++i) {
        // Going through uint8_t stops a negative char from sign-extending over the other byte: FE
        // FF must give 0xFFFE, which is -2.
        auto u = [&](size_t k) { return static_cast<uint8_t>(b[k]); };
        s[i].x = static_cast<int16_t>(u(4 * i) | (u(4 * i + 1) << 8));
        s[i].y = static_cast<int16_t>(u(4 * i + 2) | (u(4 * i + 3) << 8));
    }
    return s;
}

void writeIq(const std::string& path, const std::vector<short2>& samples) {
    std::string b(samples.size() * 4, '\0');
    for (size_t i = 0; i < samples.size(); ++i) {
        auto x = static_cast<uint16_t>(samples[i].x), y = static_cast<uint16_t>(samples[i].y);
        b[4 * i] = static_cast<char>(x & 0xff);
        b[4 * i + 1] = static_cast<char>(x >> 8);
        b[4 * i + 2] = static_cast<char>(y & 0xff);
        b[4 * i + 3] = static_cast<char>(y >> 8);
    }
    writeBytes(path, b);
}

std::vector<std::complex<double>> toComplex(const std::vector<short2>& s) {
    std::vector<std::complex<double>> c(s.size());
    for (size_t i = 0; i < s.size(); ++i) c[i] = {double(s[i].x), double(s[i].y)};
    return c;
}

int64_t sizeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// `sign` is the sign of the exponent, and the sum isn't scaled by 1/n in either direction.
std::vector<std::complex<double>> referenceDft(const std::vector<std::complex<double>>& x, int sign) {
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    const long double twoPi = 2.0L * std::numbers::pi_v<long double>;
    for (size_t m = 0; m < n; ++m) {
        long double re = 0, im = 0;
        for (size_t j = 0; j < n; ++j) {
            // Reducing m * j modulo n keeps the angle within one turn, so precision holds for
            // large products: with n = 8, 3 * 5 = 15 becomes 7.
            const long double a = sign * twoPi * static_cast<long double>((m * j) % n) / n;
            const long double c = std::cos(a), s = std::sin(a);
            re += x[j].real() * c - x[j].imag() * s;
            im += x[j].real() * s + x[j].imag() * c;
        }
        out[m] = {static_cast<double>(re), static_cast<double>(im)};
    }
    return out;
}

double estimateDelay(const std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& b,
                     int maxLag) {
    // Padding to at least twice the longer input keeps circular correlation from folding positive
    // lags onto negative ones; 1000 and 900 samples give n = 2048, order 11.
    size_t n = 1;
    while (n < 2 * std::max(a.size(), b.size())) n <<= 1;
    int order = 0;
    while ((size_t{1} << order) < n) ++order;
    IfeCTCFFT fft;
    if (fft.init(order, 2, 1) != 0) throw std::runtime_error("fft plan");
    std::vector<double2> A(n, {0, 0}), B(n, {0, 0});
    for (size_t i = 0; i < a.size(); ++i) A[i] = {a[i].real(), a[i].imag()};
    for (size_t i = 0; i < b.size(); ++i) B[i] = {b[i].real(), b[i].imag()};
    fft.forwardInPlace(A.data());
    fft.forwardInPlace(B.data());
    // r[l] = sum b[k + l] conj(a[k]): peaks at l = delay of b.
    for (size_t i = 0; i < n; ++i) {
        std::complex<double> p = std::complex<double>(B[i].x, B[i].y) * std::conj(std::complex<double>(A[i].x, A[i].y));
        B[i] = {p.real(), p.imag()};
    }
    std::vector<double2> P = B;  // cross-spectrum, kept for the fractional search
    fft.inverseInPlace(B.data());
    auto mag = [&](long l) {
        // Negative lags sit at the end of the array, and % keeps the sign, hence the second
        // reduction: -3 with n = 2048 maps to 2045.
        size_t idx = static_cast<size_t>((l % long(n) + long(n)) % long(n));
        return std::hypot(B[idx].x, B[idx].y);
    };
    long best = 0;
    for (long l = -maxLag; l <= maxLag; ++l)
        if (mag(l) > mag(best)) best = l;
    // Band-limited interpolation of the correlation: |sum P[k] e^(2 pi i k tau / n)|,
    // maximised by golden-section search around the integer peak.
    auto at = [&](double tau) {
        std::complex<double> acc = 0;
        for (size_t k = 0; k < n; ++k) {
            // Bins from n/2 up count as negative frequencies (2047 of 2048 is -1); otherwise
            // values between whole lags would be wrong, though whole lags would still agree.
            const double f = k < n / 2 ? double(k) : double(k) - double(n);
            const double ph = 2 * std::numbers::pi * f * tau / double(n);
            acc += std::complex<double>(P[k].x, P[k].y) * std::complex<double>(std::cos(ph), std::sin(ph));
        }
        return std::abs(acc);
    };
    double lo = best - 1.0, hi = best + 1.0;
    // Since g * g = 1 - g, the surviving probe lands where the next bracket needs one, so each
    // pass costs a single O(n) evaluation.
    const double g = (std::sqrt(5.0) - 1) / 2;
    double c = hi - g * (hi - lo), d = lo + g * (hi - lo);
    double fc = at(c), fd = at(d);
    while (hi - lo > 1e-5) {
        if (fc > fd) {
            // The old c must move to d before c is recomputed.
            hi = d; d = c; fd = fc; c = hi - g * (hi - lo); fc = at(c);
        } else {
            lo = c; c = d; fc = fd; d = lo + g * (hi - lo); fd = at(d);
        }
    }
    return 0.5 * (lo + hi);
}

}  // namespace corvane::test
