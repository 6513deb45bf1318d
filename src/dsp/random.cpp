#include "dsp/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <system_error>

namespace corvane {

uint32_t seedFromOs() {
    uint32_t value = 0;
    for (;;) {
        ssize_t r = ::getrandom(&value, sizeof value, 0);
        if (r == static_cast<ssize_t>(sizeof value)) return value;
        if (r < 0 && errno == EINTR) continue;
        throw std::system_error(r < 0 ? errno : EIO, std::generic_category(), "getrandom");
    }
}

Mt19937::Mt19937(uint32_t seed) {
    state_[0] = seed;
    for (int i = 1; i < kStateSize; ++i) {
        const uint32_t w = state_[i - 1];
        state_[i] = 1812433253u * (w ^ (w >> 30)) + static_cast<uint32_t>(i);
    }
    index_ = kStateSize;
}

void Mt19937::twist() {
    constexpr int kShift = 397;
    constexpr uint32_t kMatrix = 0x9908b0dfu, kUpper = 0x80000000u, kLower = 0x7fffffffu;
    for (int i = 0; i < kStateSize; ++i) {
        const uint32_t y = (state_[i] & kUpper) | (state_[(i + 1) % kStateSize] & kLower);
        state_[i] = state_[(i + kShift) % kStateSize] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
    }
    index_ = 0;
}

int32_t drawUniformInt(Mt19937& g, int32_t low, int32_t high) {
    const uint32_t n = static_cast<uint32_t>(high) - static_cast<uint32_t>(low) + 1u;
    if (n == 1u) return low;
    const uint32_t buckets = 4294967295u / n;
    const bool exact = 4294967295u % n == n - 1u;  // n divides 2^32
    uint32_t r;
    do {
        r = g();
    } while (!(r / n < buckets || exact));
    return static_cast<int32_t>(static_cast<uint32_t>(low) + r % n);
}

double NormalSource::draw(Mt19937& g) {
    double z;
    if (hasCached) {
        hasCached = false;
        z = cached;
    } else {
        double u, v, s;
        do {
            u = 2.0 * drawCanonical(g) - 1.0;
            v = 2.0 * drawCanonical(g) - 1.0;
            s = u * u + v * v;
        } while (s >= 1.0 || s == 0.0);  // s = 0 would give 0/0
        const double f = std::sqrt((std::log(s) * -2.0) / s);
        cached = f * v;
        hasCached = true;
        z = f * u;
    }
    return z * sigma + mean;
}

void addNoise(double2* samples, int64_t count, double signalPowerDb, double snrDb, SeedSource& seeds) {
    if (count <= 0) return;
    double power = signalPowerDb;
    if (signalPowerDb < 0) {
        double sum = 0.0;
        for (int64_t k = 0; k < count; ++k) sum += samples[k].x * samples[k].x + samples[k].y * samples[k].y;
        power = 10.0 * std::log10(sum / static_cast<double>(count));
    }
    const double sigma = std::sqrt(std::pow(10.0, (power - snrDb) / 10.0) * 0.5);
    Mt19937 gx(seeds.next());
    Mt19937 gy(seeds.next());
    NormalSource sx(0.0, sigma), sy(0.0, sigma);
    for (int64_t k = 0; k < count; ++k) {
        samples[k].x += sx.draw(gx);
        samples[k].y += sy.draw(gy);
    }
}

}  // namespace corvane
