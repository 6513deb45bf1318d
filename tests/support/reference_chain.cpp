/*
 * Computes the signal chain directly from its formulas, so that other results can be compared with
 * it sample by sample. referencePair filters random symbols block by block and passes each block
 * through referenceStage, referenceAddNoise and referenceStored. Seeds are consumed in a fixed
 * order and a running sample index carries phase between blocks, so reordering steps changes the
 * records. referenceMerge works on its own, placing band spectra in one wide spectrum, and
 * compareRecords counts the samples where two results differ.
 */
#include "support/reference_chain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "dsp/rotation.h"
#include "dsp/symbols.h"
#include "dsp/transform_engines.h"

namespace corvane::test {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
}  // namespace

// The first draw is the low half of a 64-bit fraction: w1 = 0 and w2 = 2^31 give 0.5.
double TextbookNormal::canonical() {
    const double w1 = g();
    const double w2 = g();
    return (w1 + w2 * 4294967296.0) * 0x1p-64;
}

double TextbookNormal::draw() {
    double z;
    if (has) {
        has = false;
        z = cached;
    } else {
        double u, v, s;
        // Points outside the unit circle are rejected, and so is s == 0, where log(s) and the
        // division would fail. An accepted pair serves two calls: u now, v from the cache.
        do {
            u = 2.0 * canonical() - 1.0;
            v = 2.0 * canonical() - 1.0;
            s = u * u + v * v;
        } while (s >= 1.0 || s == 0.0);
        const double f = std::sqrt((std::log(s) * -2.0) / s);
        cached = f * v;
        has = true;
        z = f * u;
    }
    return z * sigma + mean;
}

// The phase index starts at 1, so the first sample is already turned by one step: pi/2 at rate
// 8000 and hz 2000. start keeps the phase continuous from block to block.
void referenceShift(double2* b, int32_t n, int64_t rate, int32_t hz, int64_t start) {
    const double omega = static_cast<double>(hz) * kTwoPi;
    for (int32_t k = 0; k < n; ++k)
        rotate(b[k], static_cast<double>(start + 1 + k) * omega / static_cast<double>(rate));
}

std::vector<double2> referenceStage(int order, int64_t rate, double delay, double offset,
                                    const std::vector<double2>& in, int64_t start) {
    const int32_t N = 1 << order;
    const auto n = static_cast<int32_t>(in.size());
    std::vector<double2> w(static_cast<size_t>(N), {0, 0});
    std::copy(in.begin(), in.end(), w.begin());
    // The shift takes whole hertz, so an offset of 150.7 acts as 150.
    if (offset != 0) referenceShift(w.data(), n, rate, static_cast<int32_t>(offset), start);
    IfeCTCFFT fft;
    EXPECT_EQ(fft.init(order, 2, 1), 0);
    fft.forward(w.data(), w.data());
    // After the swap p runs from the lowest frequency up. The two rotations below add up to -2 pi
    // * delay * rate * (p + 1 - N/2) / N, which is zero at p = N/2 - 1.
    std::swap_ranges(w.begin(), w.begin() + N / 2, w.begin() + N / 2);
    const double r = static_cast<double>(rate);
    for (int32_t p = 0; p < N; ++p) {
        rotate(w[static_cast<size_t>(p)], delay * -kTwoPi * r * static_cast<double>(p + 1) / static_cast<double>(N));
        rotate(w[static_cast<size_t>(p)], delay * kPi * r);
    }
    fft.inverse(w.data(), w.data());
    // The inverse ran on the swapped spectrum, which flips the sign of odd samples. This half-turn
    // per sample flips it back for even start; referencePair passes multiples of 4.
    for (int32_t j = 0; j < n; ++j) rotate(w[static_cast<size_t>(j)], static_cast<double>(start + j) * -kPi);
    w.resize(in.size());
    return w;
}

// An empty block returns before taking seeds, so later draws do not move. Mean power 250000 at 10
// dB gives noise power 25000, half per component: sigma = sqrt(12500), about 111.8.
void referenceAddNoise(std::vector<double2>& block, double snrDb, const std::function<uint32_t()>& seeds) {
    if (block.empty()) return;
    double sum = 0.0;
    for (const double2& s : block) sum += s.x * s.x + s.y * s.y;
    const double power = 10.0 * std::log10(sum / static_cast<double>(block.size()));
    const double sigma = std::sqrt(std::pow(10.0, (power - snrDb) / 10.0) * 0.5);
    const uint32_t sx = seeds();
    const uint32_t sy = seeds();
    TextbookNormal x(sx, 0.0, sigma), y(sy, 0.0, sigma);
    for (double2& s : block) {
        s.x += x.draw();
        s.y += y.draw();
    }
}

// NaN fails the range comparisons, so it is caught first. Other values saturate before the cast,
// which cuts toward zero: -1.7 becomes -1.
int16_t referenceStored(double v) {
    if (!(v == v)) return 0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int16_t>(v);
}

void referencePair(int64_t rate, int32_t durationMs, double dt, double df, int32_t snr2Db, int32_t snr1Db,
                   uint32_t seed, std::vector<short2>& file1, std::vector<short2>& file2) {
    std::mt19937 seeds(seed);
    auto nextSeed = [&] { return static_cast<uint32_t>(seeds()); };
    const auto symbols = static_cast<int64_t>(static_cast<double>((rate / 4) * durationMs) / 1000.0);
    const int64_t samples = 4 * symbols;
    // 8000 samples/s for 100 ms give 200 symbols and 800 samples, hence order 10 and blocks of up
    // to 256 symbols. Orders above 22 fall back to blocks of 2^18 points.
    auto order = static_cast<int32_t>(std::ceil(std::log10(static_cast<double>(samples)) / std::log10(2.0)));
    if (order > 22) order = 18;
    const int32_t L = 1 << order, M = L / 4;
    std::mt19937 symbolGen(nextSeed());
    int32_t tapCount = 0;
    const std::vector<double> taps = designPulse(0.25, tapCount);
    std::vector<double2> history(24, {0, 0});
    file1.clear();
    file2.clear();
    int64_t t = 0;
    // The delayed copy is taken from the clean block, before noise is added to either. A non-empty
    // block uses four seeds: two for file2, then two for file1.
    auto sink = [&](std::vector<double2> block) {
        std::vector<double2> copy = referenceStage(order, rate, dt, df, block, t);
        referenceAddNoise(copy, snr2Db, nextSeed);
        for (const double2& s : copy) file2.push_back({referenceStored(s.x), referenceStored(s.y)});
        referenceAddNoise(block, snr1Db, nextSeed);
        for (const double2& s : block) file1.push_back({referenceStored(s.x), referenceStored(s.y)});
        t += static_cast<int64_t>(block.size());
    };
    bool first = true;
    for (int64_t done = 0; done < symbols;) {
        const auto m = static_cast<int32_t>(std::min<int64_t>(M, symbols - done));
        std::vector<double2> train(static_cast<size_t>(4 * m), {0, 0});
        for (int32_t i = 0; i < m; ++i) {
            const uint32_t v = symbolGen() & 3u;
            const double theta = static_cast<double>(v) * kTwoPi * 0.25 + 0.7853981633974483;
            train[static_cast<size_t>(4 * i)] = {500.0 * zeroTiny(std::cos(theta)), 500.0 * zeroTiny(std::sin(theta))};
        }
        std::vector<double2> window(history);
        window.insert(window.end(), train.begin(), train.end());
        std::vector<double2> out(train.size());
        for (size_t i = 0; i < train.size(); ++i) {
            double re = 0, im = 0;
            for (int32_t k = 0; k < 25; ++k) {
                re += taps[static_cast<size_t>(k)] * window[i + static_cast<size_t>(k)].x;
                im += taps[static_cast<size_t>(k)] * window[i + static_cast<size_t>(k)].y;
            }
            out[i] = {re, im};
        }
        history.assign(window.end() - 24, window.end());
        // The 25 taps are centred 12 samples in, so the first 12 outputs are dropped and the tail
        // adds 12 at the end, which keeps the total at 4 * symbols.
        sink(first ? std::vector<double2>(out.begin() + 12, out.end()) : out);
        first = false;
        done += m;
    }
    std::vector<double2> tail(12);
    for (int32_t j = 0; j < 12; ++j) {
        double re = 0, im = 0;
        for (int32_t k = 0; k <= 23 - j; ++k) {
            re += taps[static_cast<size_t>(k)] * history[static_cast<size_t>(j + k)].x;
            im += taps[static_cast<size_t>(k)] * history[static_cast<size_t>(j + k)].y;
        }
        tail[static_cast<size_t>(j)] = {re, im};
    }
    sink(tail);
}

// The ratio must be a power of two, so that N fills the band transform. At 1 and 4 MHz N is 2^21,
// and centre -1500000 gives start 0, the bottom of the wide spectrum.
std::vector<short2> referenceMerge(const std::vector<std::vector<short2>>& inputs, const std::vector<int64_t>& centres,
                                   int64_t inputRate, int64_t outputRate) {
    const int64_t ratio = outputRate / inputRate;
    const int64_t W = int64_t{1} << 23, N = W / ratio;
    int order = 0;
    while ((int64_t{1} << order) < N) ++order;
    IfeCTCFFT band, wide;
    band.init(order, 2, 1);
    wide.init(23, 2, 1);
    std::vector<double2> spectrum(static_cast<size_t>(W)), b(static_cast<size_t>(N));
    std::vector<short2> out;
    const int64_t count = static_cast<int64_t>(inputs[0].size());
    for (int64_t done = 0; done < count; done += N) {
        const int64_t len = std::min(N, count - done);
        std::fill(spectrum.begin(), spectrum.end(), double2{0, 0});
        for (size_t k = 0; k < inputs.size(); ++k) {
            std::fill(b.begin(), b.end(), double2{0, 0});
            for (int64_t i = 0; i < len; ++i)
                b[static_cast<size_t>(i)] = {double(inputs[k][size_t(done + i)].x), double(inputs[k][size_t(done + i)].y)};
            band.forward(b.data(), b.data());
            std::rotate(b.begin(), b.begin() + (N - N / 2), b.end());
            // The exact integer rule: the centre in wide bins from the bottom, rounded down.
            const int64_t start = (static_cast<__int128>(centres[k]) * W + static_cast<__int128>(W / 2) * outputRate) /
                                      outputRate -
                                  N / 2;
            std::copy(b.begin(), b.end(), spectrum.begin() + start);
        }
        std::rotate(spectrum.begin(), spectrum.begin() + W / 2, spectrum.end());
        wide.inverse(spectrum.data(), spectrum.data());
        for (int64_t i = 0; i < len * ratio; ++i) {
            const double2 s = spectrum[static_cast<size_t>(i)];
            out.push_back({referenceStored(s.x * static_cast<double>(ratio)), referenceStored(s.y * static_cast<double>(ratio))});
        }
    }
    return out;
}

// Only the common length is compared; a caller that cares about length must check it separately.
Agreement compareRecords(const std::vector<short2>& a, const std::vector<short2>& b) {
    Agreement r;
    r.total = static_cast<int64_t>(std::min(a.size(), b.size()));
    for (int64_t i = 0; i < r.total; ++i) {
        const int dx = std::abs(a[static_cast<size_t>(i)].x - b[static_cast<size_t>(i)].x);
        const int dy = std::abs(a[static_cast<size_t>(i)].y - b[static_cast<size_t>(i)].y);
        r.different += (dx | dy) != 0;
        r.beyondOne += dx > 1 || dy > 1;
    }
    return r;
}

}  // namespace corvane::test
