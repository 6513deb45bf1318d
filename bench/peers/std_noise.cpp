// genNoizes as a textbook writes it: std::mt19937 per component, the polar
// method with its cached second value, truncating saturated conversion,
// 2^20 samples per write. The peer that genNoizes is measured against.
//
//   peer_std_noise OUT RATE MS SIGMA SEED
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// One stream of Gaussian values. Each accepted point (u, v) gives two of them: the first is
// returned at once, the second waits unscaled in cached for the next draw().
struct Polar {
    std::mt19937 g;
    double sigma;
    bool has = false;
    double cached = 0;
    Polar(uint32_t seed, double s) : g(seed), sigma(s) {}
    // The second word is the high half. For the largest words the sum rounds up to 2^64 and the
    // result is exactly 1, which draw() then rejects through s >= 1.
    double canonical() {
        const double w1 = g();
        const double w2 = g();
        return (w1 + w2 * 4294967296.0) * 0x1p-64;
    }
    double draw() {
        if (has) {
            has = false;
            return cached * sigma;
        }
        double u, v, s;
        do {
            u = 2.0 * canonical() - 1.0;
            v = 2.0 * canonical() - 1.0;
            s = u * u + v * v;
        } while (s >= 1.0 || s == 0.0);
        // The loop leaves 0 < s < 1, so the logarithm is finite and negative and the root is real.
        const double f = std::sqrt(-2.0 * std::log(s) / s);
        cached = f * v;
        has = true;
        return f * u * sigma;
    }
};

int16_t stored(double v) {
    // NaN and out-of-range values are settled before the cast, which is undefined for them; -0.9
    // is cut to 0.
    if (!(v == v)) return 0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int16_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: peer_std_noise OUT RATE MS SIGMA SEED\n", stderr);
        return 2;
    }
    const int64_t samples = std::atoll(argv[2]) * std::atoll(argv[3]) / 1000;
    const double sigma = std::atof(argv[4]);
    const auto seed = static_cast<uint32_t>(std::atoll(argv[5]));
    // x fills the first component of each record and y the second, so the chunk size does not
    // affect the values.
    Polar x(seed, sigma), y(seed + 1, sigma);
    constexpr int64_t kChunk = int64_t{1} << 20;
    std::vector<int16_t> rec(2 * kChunk);
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) return 1;
    for (int64_t done = 0; done < samples;) {
        const int64_t m = std::min(kChunk, samples - done);
        for (int64_t i = 0; i < m; ++i) {
            rec[2 * i] = stored(x.draw());
            rec[2 * i + 1] = stored(y.draw());
        }
        if (std::fwrite(rec.data(), 4, static_cast<size_t>(m), f) != static_cast<size_t>(m)) return 1;
        done += m;
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
