/*
 * Replaces an FIR filter's multiply-and-add over mapped symbols with table lookups when each rail,
 * x or y, takes at most two values. Per filter phase it stores the partial sums of the even taps
 * and of the odd taps for each combination of those values. make() builds the tables or returns
 * null when the input does not fit; patterns() then turns symbol indices into row numbers, and
 * sums() adds one even and one odd entry per rail.
 */
#include "dsp/rail_tables.h"

#include <algorithm>
#include <cstring>

namespace corvane {

namespace {

// Sixteen taps leave eight per parity, so a pattern of one bit per tap still fits the uint8_t that
// patterns() writes.
constexpr int32_t kMostTaps = 16;
// Beyond this the lookups leave a core's own caches and lose to the sums.
constexpr size_t kMostBytes = size_t{64} << 10;

// Compares representations, not values: 0.0 and -0.0 count as different, and a NaN matches itself.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The rail's distinct values (at most two, else false; one stands twice)
// and each point's code.
bool railOf(const std::vector<double2>& points, int rail, double (&values)[2], std::vector<uint8_t>& code) {
    int distinct = 0;
    for (const double2& p : points) {
        const double v = rail == 0 ? p.x : p.y;
        int k = 0;
        while (k < distinct && !sameBits(values[k], v)) ++k;
        if (k == distinct) {
            if (distinct == 2) return false;
            values[distinct++] = v;
        }
        code.push_back(static_cast<uint8_t>(k));
    }
    // Fills the second slot so that make() can compare both slots of each rail.
    if (distinct == 1) values[1] = values[0];
    return true;
}

}  // namespace

std::shared_ptr<const RailTables> RailTables::make(const std::vector<double2>& points, const double* phaseTaps,
                                                   int64_t phases, int32_t taps) {
    if (points.empty() || taps < 2 || taps > kMostTaps || taps % 2 != 0 || phases < 1) return nullptr;
    double values[2][2];
    std::shared_ptr<RailTables> t(new RailTables);
    for (int r = 0; r < 2; ++r)
        if (!railOf(points, r, values[r], t->code_[r])) return nullptr;
    const int32_t half = taps / 2;
    t->rows_ = size_t{1} << half;
    t->mask_ = static_cast<uint32_t>(t->rows_ - 1);
    // Codes follow first appearance, so the rails share a table only when both meet the same
    // values in the same order. A first point of (1, -1) already rules that out.
    const bool shared = sameBits(values[0][0], values[1][0]) && sameBits(values[0][1], values[1][1]);
    const size_t one = static_cast<size_t>(phases) * 2 * t->rows_;
    // With 16 taps a phase takes 2 * 256 doubles, 4096 bytes, so 16 phases just fit when shared
    // and 8 when not.
    if ((shared ? 1 : 2) * one * sizeof(double) > kMostBytes) return nullptr;
    t->storage_.resize((shared ? 1 : 2) * one);
    for (int r = 0; r < (shared ? 1 : 2); ++r) {
        double* out = t->storage_.data() + static_cast<size_t>(r) * one;
        for (int64_t j = 0; j < phases; ++j)
            for (int32_t parity = 0; parity < 2; ++parity) {
                const double* h = phaseTaps + static_cast<size_t>(j) * static_cast<size_t>(taps) + parity;
                for (size_t p = 0; p < t->rows_; ++p) {
                    double s = 0.0;  // as the kernel's running sum starts
                    // Bit i of p picks the value under tap 2i + parity. With 4 taps, p = 2 at
                    // parity 0 gives h[0] * values[r][0] + h[2] * values[r][1].
                    for (int32_t i = 0; i < half; ++i) s += h[2 * i] * values[r][(p >> i) & 1];
                    *out++ = s;
                }
            }
    }
    t->table_[0] = t->storage_.data();
    t->table_[1] = t->storage_.data() + (shared ? 0 : one);
    return t;
}

void RailTables::patterns(int rail, const int32_t* points, int64_t n, uint8_t* patterns) const {
    const uint8_t* code = code_[rail].data();
    uint32_t at = 0, next = 0;  // the patterns at w + 2 and w + 1
    for (int64_t w = n - 1; w >= 0; --w) {
        // Bit i is the code of symbol w + 2i, and the mask drops the symbol beyond the window.
        // With 4 taps, codes 1, 0, 1, 1 give patterns 3, 2, 1, 1; past the end, code 0 stands in.
        const uint32_t p = (code[points[w]] | (at << 1)) & mask_;
        at = next;
        next = p;
        patterns[w] = static_cast<uint8_t>(p);
    }
}

// The phases of one symbol period share its symbols, so their patterns:
// four lookups a sample.
void RailTables::sums(int64_t phases, int64_t jx, int64_t ax, int64_t jy, int64_t ay, const uint8_t* px,
                      const uint8_t* py, int64_t count, double amplitude, double gain, double2* out) const {
    if (jx != jy || ax != ay) {  // offset QPSK
        railSums(0, phases, jx, ax, px, count, amplitude, gain, &out[0].x);
        railSums(1, phases, jy, ay, py, count, amplitude, gain, &out[0].y);
        return;
    }
    const size_t R = rows_, row = 2 * R;  // one phase's two tables
    const double *tx = table_[0], *ty = table_[1];
    const double *ex = nullptr, *ox = nullptr, *ey = nullptr, *oy = nullptr;
    auto symbol = [&](int64_t j, int64_t a) {
        const size_t at = static_cast<size_t>(j) * row;
        ex = tx + at + px[a], ox = tx + at + R + px[a + 1];
        ey = ty + at + py[a], oy = ty + at + R + py[a + 1];
    };
    int64_t j = jx, a = ax;
    symbol(j, a);
    for (int64_t q = 0; q < count; ++q) {
        out[q] = {gain * (amplitude * (*ex + *ox)), gain * (amplitude * (*ey + *oy))};
        if (++j == phases) {
            j = 0, ++a;
            if (q + 1 < count) symbol(j, a);  // the window ends with the last sample's symbols
        } else {
            // Within a symbol the patterns stay put, so one row further is the same entry for the
            // next phase.
            ex += row, ox += row, ey += row, oy += row;
        }
    }
}

void RailTables::railSums(int rail, int64_t phases, int64_t j, int64_t a, const uint8_t* patterns, int64_t count,
                          double amplitude, double gain, double* out) const {
    const size_t R = rows_, row = 2 * R;
    const double* t = table_[rail];
    const double *even = t + static_cast<size_t>(j) * row + patterns[a], *odd = even - patterns[a] + R + patterns[a + 1];
    for (int64_t q = 0; q < count; ++q) {
        // Writes every second double, leaving the other rail's values alone, and multiplies in the
        // same order as sums().
        out[2 * q] = gain * (amplitude * (*even + *odd));
        if (++j == phases) {
            j = 0, ++a;
            if (q + 1 < count) even = t + patterns[a], odd = t + R + patterns[a + 1];
        } else {
            even += row, odd += row;
        }
    }
}

}  // namespace corvane
