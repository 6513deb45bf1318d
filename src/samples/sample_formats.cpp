/*
 * Converts working samples to stored records and back, one loop per format. store() scales,
 * converts and, for the integer formats, counts saturated components; storeParts() either passes
 * split real and imaginary arrays straight to the kernel or interleaves them in short runs for
 * store(). fromFormat() is the way back, and firstNonFinite() lets a reader refuse float records
 * before they get that far. The functions keep no state; the one thing shared between calls is the
 * counter that Storage may point to.
 */
#include "samples/sample_formats.h"

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "kernels/kernels.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"

namespace corvane {

namespace {

struct Cf32 {
    float x, y;
};
struct Ci8 {
    int8_t x, y;
};
// Arrays of these structs are laid directly over record bytes, so any padding would shift each
// record after the first.
static_assert(sizeof(Cf32) == 8 && sizeof(Ci8) == 2);

}  // namespace

const char* formatName(SampleFormat f) {
    switch (f) {
        case SampleFormat::Ci16Le: return "ci16_le";
        case SampleFormat::Cf32Le: return "cf32_le";
        case SampleFormat::Ci8: return "ci8";
    }
    return "?";
}

std::optional<SampleFormat> parseSampleFormat(std::string_view name) {
    // Compares with formatName(), so the names accepted and the names printed cannot drift apart.
    // The match is exact, including case.
    for (SampleFormat f : {SampleFormat::Ci16Le, SampleFormat::Cf32Le, SampleFormat::Ci8})
        if (name == formatName(f)) return f;
    return std::nullopt;
}

int64_t bytesPerSample(SampleFormat f) {
    return f == SampleFormat::Ci16Le ? kBytesPerSample : f == SampleFormat::Cf32Le ? 8 : 2;
}

double workingPerStored(SampleFormat f) {
    return f == SampleFormat::Ci16Le ? 1.0 : f == SampleFormat::Cf32Le ? 32768.0 : 256.0;
}

double storedFullScale(SampleFormat f) {
    return f == SampleFormat::Ci16Le ? 32767.0 : f == SampleFormat::Cf32Le ? 1.0 : 127.0;
}

namespace {

// Component s of the int8 scale rounded to the nearest (halves away from
// zero: truncating s + 1/2 toward zero), saturated, a non-number 0; counts
// into `saturated` a value beyond the range. Branch-free, so that the
// loops below vectorise.
inline int8_t ci8Of(double s, int64_t& saturated) {
    // A NaN is not equal to itself, so it becomes 0 and is not counted as saturated.
    s = s == s ? s : 0.0;
    double r = s + std::copysign(0.5, s);
    // Tested after the half is added: 127.4 gives 127.9, stored as 127 and not counted, while
    // 127.5 gives 128.0, which is counted and clamped to 127. On the negative side, counting
    // starts at -128.5.
    saturated += (r >= 128.0) | (r <= -129.0);
    // Clamping comes before the cast, which would be undefined for a value beyond the integer
    // range.
    r = std::min(std::max(r, -128.0), 127.0);
    return static_cast<int8_t>(static_cast<int32_t>(r));
}

}  // namespace

int8_t toCi8(double v) {
    int64_t saturated = 0;
    // 1/256 is a power of two, so the product equals the division. An input of 384 gives 1.5 and
    // is stored as 2.
    return ci8Of(v * (1.0 / 256.0), saturated);
}

float toCf32(double v) {
    if (!(v == v)) return 0.0f;
    const double s = v / 32768.0;
    // Tested before the cast, which would be undefined beyond the range.
    if (s > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (s < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(s);
}

void store(const Storage& storage, const double2* in, void* out, int64_t n) {
    if (n <= 0) return;
    const double k = storage.scale;
    int64_t saturated = 0;
    switch (storage.format) {
        case SampleFormat::Ci16Le: {
            // The kernel neither scales nor counts, so it is used only when neither is asked for.
            if (k == 1.0 && !storage.saturated) {
                toStored(in, static_cast<short2*>(out), n);
                return;
            }
            auto* o = static_cast<short2*>(out);
            for (int64_t i = 0; i < n; ++i) {
                const double x = in[i].x * k, y = in[i].y * k;
                // The limits allow for truncation: 32767.9 is stored as 32767 and not counted,
                // 32768.0 is. A NaN fails the comparisons and adds nothing.
                saturated += (x >= 32768.0 || x <= -32769.0) + (y >= 32768.0 || y <= -32769.0);
                o[i] = {toStored(x), toStored(y)};
            }
            break;
        }
        case SampleFormat::Cf32Le: {
            auto* o = static_cast<Cf32*>(out);
            // Leaves the counter alone: components that become infinities are not reported as
            // saturated.
            for (int64_t i = 0; i < n; ++i) o[i] = {toCf32(in[i].x * k), toCf32(in[i].y * k)};
            return;
        }
        case SampleFormat::Ci8: {
            // (v k) / 256 as toCi8 divides: the same bits whatever the factor.
            auto* o = static_cast<Ci8*>(out);
            for (int64_t i = 0; i < n; ++i)
                o[i] = {ci8Of(in[i].x * k * (1.0 / 256.0), saturated), ci8Of(in[i].y * k * (1.0 / 256.0), saturated)};
            break;
        }
    }
    // Added once per call from a local sum, so threads sharing the counter do not contend for it
    // at each sample. Relaxed order suffices for a plain total.
    if (storage.saturated) storage.saturated->fetch_add(saturated, std::memory_order_relaxed);
}

void fromFormat(SampleFormat f, const void* in, double2* out, int64_t n) {
    if (n <= 0) return;
    switch (f) {
        case SampleFormat::Ci16Le: fromStored(static_cast<const short2*>(in), out, n); return;
        case SampleFormat::Cf32Le: {
            const auto* s = static_cast<const Cf32*>(in);
            // The product is formed in double, where a float times a power of two is exact and
            // cannot overflow.
            for (int64_t i = 0; i < n; ++i) out[i] = {s[i].x * 32768.0, s[i].y * 32768.0};
            return;
        }
        case SampleFormat::Ci8: {
            const auto* s = static_cast<const Ci8*>(in);
            for (int64_t i = 0; i < n; ++i) out[i] = {s[i].x * 256.0, s[i].y * 256.0};
            return;
        }
    }
}

void storeParts(const Storage& storage, const double* re, const double* im, int64_t n, void* out) {
    if (storage.plain()) {
        // The kernel takes a 32-bit count, so longer inputs go in blocks of INT32_MAX samples.
        for (int64_t k = 0; k < n; k += INT32_MAX)
            kernels::table().storeParts(re + k, im + k, static_cast<int32_t>(std::min<int64_t>(INT32_MAX, n - k)),
                                        static_cast<short2*>(out) + k);
        return;
    }
    constexpr int64_t kRun = 256;
    double2 run[kRun];
    auto* o = static_cast<char*>(out);
    for (int64_t k = 0; k < n; k += kRun) {
        const int64_t m = std::min(kRun, n - k);
        for (int64_t j = 0; j < m; ++j) run[j] = {re[k + j], im[k + j]};
        // The output position is in bytes: in ci8 the second run starts at 256 * 2 = 512.
        store(storage, run, o + k * bytesPerSample(storage.format), m);
    }
}

int64_t firstNonFinite(SampleFormat f, const void* records, int64_t n) {
    // Integer records cannot hold a NaN or an infinity, so they are not scanned. A negative n
    // gives 0.
    if (f != SampleFormat::Cf32Le) return std::max<int64_t>(n, 0);
    const auto* s = static_cast<const Cf32*>(records);
    for (int64_t i = 0; i < n; ++i)
        if (!std::isfinite(s[i].x) || !std::isfinite(s[i].y)) return i;
    return std::max<int64_t>(n, 0);
}

std::optional<int64_t> sampleCountOfPath(const char* path, SampleFormat f) {
    auto size = fileSize(path);
    if (!size) return std::nullopt;
    return *size / bytesPerSample(f);
}

}  // namespace corvane
