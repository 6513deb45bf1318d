#include "dsp/phase_law.h"

#include <algorithm>
#include <cmath>

#include "kernels/line_kernels.h"

namespace corvane {

namespace {

// Samples that share one evaluation of the law; chunks lie on multiples of
// it in the stream, so a sample's arithmetic never depends on the block cut.
// Within a chunk the phase is a cubic in j < kChunk evaluated in doubles,
// good to about 2^-45 turns.
constexpr int64_t kChunk = 256;
// turnAndAdd's chunks: its turns come by recurrence from each chunk's
// first four, so a longer chunk costs no evaluation, and a cubic in j below
// 1024 in doubles is still good to about 2^-43 turns.
constexpr int64_t kTurnChunk = 1024;

// Sums and products kept exactly as hi + lo (Dekker and Knuth, no fused
// multiply-add, so every build agrees).
WideValue quickTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

WideValue twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

void splitHalves(double a, double& hi, double& lo) {
    const double t = 134217729.0 * a;  // 2^27 + 1
    hi = t - (t - a);
    lo = a - hi;
}

WideValue twoProduct(double a, double b) {
    const double p = a * b;
    double ah, al, bh, bl;
    splitHalves(a, ah, al);
    splitHalves(b, bh, bl);
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

WideValue add(WideValue x, WideValue y) {
    WideValue s = twoSum(x.hi, y.hi);
    const WideValue t = twoSum(x.lo, y.lo);
    s = quickTwoSum(s.hi, s.lo + t.hi);
    return quickTwoSum(s.hi, s.lo + t.lo);
}

WideValue negate(WideValue x) { return {-x.hi, -x.lo}; }

WideValue multiply(WideValue x, WideValue y) {
    const WideValue p = twoProduct(x.hi, y.hi);
    return quickTwoSum(p.hi, p.lo + (x.hi * y.lo + x.lo * y.hi));
}

WideValue divide(double a, WideValue d) {
    const double q1 = a / d.hi;
    WideValue r = add({a, 0.0}, negate(multiply({q1, 0.0}, d)));
    const double q2 = r.hi / d.hi;
    r = add(r, negate(multiply({q2, 0.0}, d)));
    return add(quickTwoSum(q1, q2), {r.hi / d.hi, 0.0});
}

WideValue wide(int64_t k) {
    const double hi = static_cast<double>(k);
    return {hi, static_cast<double>(k - static_cast<int64_t>(hi))};
}

// x less its nearest whole number, rounded once.
double reduced(WideValue x) {
    const double r = (x.hi - std::nearbyint(x.hi)) + x.lo;
    return r - std::nearbyint(r);
}

int64_t chunkStart(int64_t k, int64_t chunk = kChunk) {
    const int64_t q = k / chunk - (k % chunk < 0 ? 1 : 0);
    return q * chunk;
}

// The law about a chunk's first sample s: theta(s + j) = phase + b1 j + b2
// j^2 + b3 j^3. Whole turns drop out of each coefficient, j being whole.
struct ChunkLaw {
    double phase, b1, b2, b3;
};

ChunkLaw chunkLaw(const PhaseLaw& law, int64_t s) {
    const WideValue x = wide(s - law.origin);
    const WideValue* c = law.turns;
    const WideValue c3x3 = multiply(multiply(c[3], {3.0, 0.0}), x);
    const WideValue b2 = add(c[2], c3x3);
    const WideValue b1 = add(c[1], multiply(x, add(multiply(c[2], {2.0, 0.0}), c3x3)));
    const WideValue phase = add(c[0], multiply(x, add(c[1], multiply(x, add(c[2], multiply(x, c[3]))))));
    return {reduced(phase), reduced(b1), reduced(b2), reduced(c[3])};
}

}  // namespace

PhaseLaw PhaseLaw::offset(double hz, double hzPerSecond, int64_t sampleRate) {
    const auto rate = static_cast<double>(sampleRate);
    PhaseLaw law;
    law.origin = -1;  // m = k + 1
    law.turns[1] = divide(hz, {rate, 0.0});
    const WideValue square = twoProduct(rate, rate);  // exact below 2^53
    law.turns[2] = divide(hzPerSecond, {2.0 * square.hi, 2.0 * square.lo});
    return law;
}

PhaseLaw PhaseLaw::polynomial(int64_t origin, double c0, double c1, double c2, double c3) {
    PhaseLaw law;
    law.origin = origin;
    law.turns[0] = {c0, 0.0};
    law.turns[1] = {c1, 0.0};
    law.turns[2] = {c2, 0.0};
    law.turns[3] = {c3, 0.0};
    return law;
}

double PhaseLaw::turnAt(int64_t k) const {
    const int64_t s = chunkStart(k);
    const ChunkLaw c = chunkLaw(*this, s);
    const auto j = static_cast<double>(k - s);
    const double t = c.phase + j * (c.b1 + j * (c.b2 + j * c.b3));
    return t - std::nearbyint(t);
}

namespace {

// fn(done, count, chunk law, index within the chunk) over [first, first + n)
// cut at the chunks.
template <class Fn>
void forEachChunk(const PhaseLaw& law, int32_t n, int64_t first, int64_t chunk, const Fn& fn) {
    for (int32_t done = 0; done < n;) {
        const int64_t index = first + done;
        const int64_t s = chunkStart(index, chunk);
        const auto count = static_cast<int32_t>(std::min<int64_t>(n - done, s + chunk - index));
        fn(done, count, chunkLaw(law, s), static_cast<double>(index - s));
        done += count;
    }
}

}  // namespace

void rotateByLaw(const PhaseLaw& law, const double2* in, double2* out, int32_t n, int64_t first) {
    const kernels::LineTable& k = kernels::lineTable();
    forEachChunk(law, n, first, kChunk, [&](int32_t done, int32_t count, const ChunkLaw& c, double j) {
        k.rotateByTurns(in + done, out + done, count, j, c.phase, c.b1, c.b2, c.b3);
    });
}

void turnAndAdd(const PhaseLaw& law, const double2* in, double2* sum, int32_t n, int64_t first, double gain,
                bool add) {
    const kernels::LineTable& k = kernels::lineTable();
    forEachChunk(law, n, first, kTurnChunk, [&](int32_t done, int32_t count, const ChunkLaw& c, double j) {
        k.turnAndAdd(in + done, sum + done, count, j, c.phase, c.b1, c.b2, c.b3, gain, add);
    });
}

}  // namespace corvane
