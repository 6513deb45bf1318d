#include "samples/sample_formats.h"

#include <cfloat>
#include <cstring>
#include <limits>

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

int8_t toCi8(double v) {
    if (!(v == v)) return 0;
    const double s = v / 256.0;
    if (s >= 127.0) return 127;
    if (s <= -128.0) return -128;
    return static_cast<int8_t>(s);
}

float toCf32(double v) {
    if (!(v == v)) return 0.0f;
    const double s = v / 32768.0;
    // Tested before the cast, which would be undefined beyond the range.
    if (s > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (s < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(s);
}

void toFormat(SampleFormat f, const double2* in, void* out, int64_t n) {
    if (n <= 0) return;
    switch (f) {
        case SampleFormat::Ci16Le: toStored(in, static_cast<short2*>(out), n); return;
        case SampleFormat::Cf32Le: {
            auto* o = static_cast<Cf32*>(out);
            for (int64_t i = 0; i < n; ++i) o[i] = {toCf32(in[i].x), toCf32(in[i].y)};
            return;
        }
        case SampleFormat::Ci8: {
            auto* o = static_cast<Ci8*>(out);
            for (int64_t i = 0; i < n; ++i) o[i] = {toCi8(in[i].x), toCi8(in[i].y)};
            return;
        }
    }
}

void fromFormat(SampleFormat f, const void* in, double2* out, int64_t n) {
    if (n <= 0) return;
    switch (f) {
        case SampleFormat::Ci16Le: fromStored(static_cast<const short2*>(in), out, n); return;
        case SampleFormat::Cf32Le: {
            const auto* s = static_cast<const Cf32*>(in);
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

std::optional<int64_t> sampleCountOfPath(const char* path, SampleFormat f) {
    auto size = fileSize(path);
    if (!size) return std::nullopt;
    return *size / bytesPerSample(f);
}

}  // namespace corvane
