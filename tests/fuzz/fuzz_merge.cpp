// The four merge exports with arbitrary requests: rates and centres (limits
// and signs among them, and values near the admissible ones), two or three
// small inputs of arbitrary bytes or paths that are null, missing, folders
// or devices, and outputs that are null, devices or name an input.
//
// Besides the sanitizers, every result is compared with the result the
// header's rules give, worked out here independently in 128-bit integers,
// and an output written is checked for the header's length. Admitted
// requests whose transforms would exceed 2^23 points are not made, 127 in
// 128 of those with a transform of 2^20 points or more are not made either,
// and those whose output would exceed 2^22 samples write to /dev/full (the first
// block fails, the result is MergeFileError): a run stays short and small.
#include <algorithm>
#include <string>
#include <vector>

#include "corvane.h"
#include "fuzz_support.h"

using namespace corvane::fuzz;

namespace {

using i128 = __int128;
constexpr int64_t kGrid = 3062500;
constexpr int64_t kMostBytes = int64_t{1} << 19;      // per input
constexpr int64_t kMostOutput = int64_t{1} << 22;     // samples written; beyond, /dev/full

const int64_t kRates[] = {0,         -1,        1,         2,        4,         1000,     62500,
                          100000,    612500,    1000000,   3000000,  3062500,   4000000,  5000000,
                          12250000,  kI64Min,   kI64Max,   int64_t{1} << 23, 3062500 * 7};
const int64_t kMultipliers[] = {1, 2, 4, 5, 7, 8, 16, 64, 21474, 21475, int64_t{1} << 23, int64_t{1} << 24, 3, -4, 0};

int64_t clamp64(i128 v) { return static_cast<int64_t>(std::clamp<i128>(v, kI64Min, kI64Max)); }

enum class Engine { Fft, Dft, Grid };
struct Layout {
    int64_t band, wide;  // N and W
};

// The rate rule of each export, from the header.
bool admissible(Engine e, int64_t in, int64_t out) {
    if (in <= 0 || out <= 0) return false;
    switch (e) {
        case Engine::Fft:
            for (int k = 0; k <= 23; ++k)
                if (static_cast<i128>(in) << k == out) return true;
            return false;
        case Engine::Dft: return out % in == 0 && out / in >= 4 && out / in <= 21474;
        case Engine::Grid: {
            if (out % kGrid != 0 || out / in < 4) return false;
            const int64_t q = out / kGrid;
            return q >= 1 && in % q == 0;
        }
    }
    return false;
}

Layout layoutOf(Engine e, int64_t in, int64_t out) {
    switch (e) {
        case Engine::Fft: return {(int64_t{1} << 23) / (out / in), int64_t{1} << 23};
        case Engine::Dft: return {100000, out / in * 100000};
        case Engine::Grid: return {in / (out / kGrid), kGrid};
    }
    return {0, 0};
}

// Checks 1 to 3 and the placement rule; 0 when they pass.
int32_t checkRequest(Engine e, int64_t in, int64_t out, const std::vector<int64_t>& c) {
    if (!admissible(e, in, out)) return MergeBadRates;
    const i128 half = in / 2, outHalf = out / 2;
    const Layout l = layoutOf(e, in, out);
    for (int64_t ck : c) {
        if (ck - half < -outHalf || ck + half > outHalf) return MergeBandOutside;
        // floor(c / out x W + W/2), exactly; the band's N bins start N/2 below.
        const i128 num = static_cast<i128>(ck) * l.wide + static_cast<i128>(l.wide / 2) * out;
        const i128 start = num / out - l.band / 2;
        if (start < 0 || start + l.band > l.wide) return MergeBandOutside;
    }
    for (size_t a = 0; a < c.size(); ++a)
        for (size_t b = a + 1; b < c.size(); ++b) {
            const i128 d = static_cast<i128>(c[a]) - c[b];
            if ((d < 0 ? -d : d) <= 2 * half) return MergeBandsOverlap;
        }
    return 0;
}

// Output samples of sampleCount input samples.
int64_t outputSamples(Engine e, const Layout& l, int64_t in, int64_t out, int64_t sampleCount) {
    if (e != Engine::Grid) return sampleCount * (out / in);
    const int64_t full = sampleCount / l.band, last = sampleCount % l.band;
    const double g = static_cast<double>(last) / static_cast<double>(l.band) * kGrid;
    return full * kGrid + (g < 100.0 ? 0 : static_cast<int64_t>(g));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    scratch.clear();
    std::filesystem::create_directory(scratch.path() / "sub");
    FuzzInput in(data, size);
    const int which = in.byte() % 4;  // mergeSignals, mergeSignalsEx, mergeSignalsEx_MN, mergeSignalsEx_M
    const Engine engine = which < 2 ? Engine::Fft : which == 2 ? Engine::Dft : Engine::Grid;
    const size_t inputs = which == 0 ? 2 : 3;

    const int64_t inputRate = in.pick(kRates);
    int64_t outputRate = in.pick(kRates);
    // Most runs: a multiple of the input rate or of the grid spacing, near
    // the admissible ones.
    const uint8_t form = in.byte() % 4;
    const int64_t m = in.pick(kMultipliers);
    if (form == 1) outputRate = clamp64(static_cast<i128>(inputRate) * m);
    if (form == 2) outputRate = clamp64(static_cast<i128>(kGrid) * m);
    if (form == 3) outputRate = clamp64(static_cast<i128>(inputRate) * m + in.byte() % 3 - 1);

    std::vector<int64_t> centres;
    for (size_t k = 0; k < inputs; ++k) {
        const i128 edge = static_cast<i128>(outputRate / 2) - inputRate / 2, rate = inputRate;
        const int64_t special[] = {0,
                                   clamp64(edge),
                                   clamp64(-edge),
                                   clamp64(edge + 1),
                                   clamp64(-edge - 1),
                                   kI64Min,
                                   kI64Max,
                                   clamp64(rate),
                                   clamp64(-rate),
                                   clamp64(rate + 1),
                                   clamp64(-rate - 1),
                                   clamp64(edge / 2),
                                   clamp64(-edge / 2)};
        centres.push_back(in.pick(special));
    }

    // Inputs: small files of arbitrary bytes, or paths that are not files.
    std::vector<std::string> names(inputs);
    std::vector<bool> isNull(inputs, false), regular(inputs, false);
    int64_t minBytes = kI64Max;
    // The least an input may hold: 0.1 x inputRate bytes.
    const int64_t need = inputRate > 0 ? std::min<int64_t>(inputRate / 10 + 1, kMostBytes) : 0;
    for (size_t k = 0; k < inputs; ++k) {
        const uint8_t kind = in.byte() % 10;
        names[k] = scratch.file("in" + std::to_string(k) + ".iq");
        if (kind == 0) isNull[k] = true;
        else if (kind == 1) names[k] = "";
        else if (kind == 2) names[k] = scratch.file("missing.iq");
        else if (kind == 3) names[k] = scratch.file("sub");
        else if (kind == 4) names[k] = "/dev/zero";
        else {
            // Arbitrary bytes, or a pattern of them repeated to a length
            // near the least the rate allows (several blocks at most).
            std::string bytes = in.bytes(8192);
            if (kind >= 6) {
                const int64_t lengths[] = {need - 1, need, need + 1, need + 3, 4 * need + 6, kMostBytes};
                const int64_t length = std::clamp<int64_t>(in.pick(lengths), 0, kMostBytes);
                const std::string pattern = bytes.empty() ? std::string(1, char(k + 1)) : bytes;
                bytes.clear();
                while (static_cast<int64_t>(bytes.size()) < length) bytes += pattern;
                bytes.resize(static_cast<size_t>(length));
            }
            if (FILE* f = std::fopen(names[k].c_str(), "wb")) {
                std::fwrite(bytes.data(), 1, bytes.size(), f);
                std::fclose(f);
            }
            regular[k] = true;
            minBytes = std::min<int64_t>(minBytes, static_cast<int64_t>(bytes.size()));
        }
    }
    const uint8_t outKind = in.byte() % 8;
    std::string out = scratch.file("out.iq");
    if (outKind == 1) out = "";
    if (outKind == 2) out = "/dev/null";
    if (outKind == 3) out = "/dev/full";
    if (outKind == 4) out = scratch.file("sub");
    if (outKind == 5) out = names[0];  // an input, or not a file
    const bool outNull = outKind == 6;

    // The result the header gives; -1 where the engine decides (0, or 1 on
    // a write failure).
    int32_t expected = checkRequest(engine, inputRate, outputRate, centres);
    Layout layout{};
    if (expected == 0) {
        for (size_t k = 0; k < inputs && expected == 0; ++k)
            if (!regular[k]) expected = MergeFileError;
    }
    if (expected == 0 && static_cast<double>(minBytes) / static_cast<double>(inputRate) < 0.1) expected = MergeTooShort;
    if (expected == 0) {
        layout = layoutOf(engine, inputRate, outputRate);
        if (layout.wide > (int64_t{1} << 23)) return 0;  // memory beyond a quick run: not called
        // A wide transform of a million points or more costs seconds with
        // coverage and sanitizers: only one such request in 128 is made, so
        // that the checks, which cost microseconds, get most of the runs.
        if (layout.wide >= (int64_t{1} << 20) && in.byte() % 128 != 1) return 0;
        const int64_t samples = outputSamples(engine, layout, inputRate, outputRate, minBytes / 4);
        if (samples > kMostOutput && (outKind == 0 || outKind == 2 || outKind == 7)) out = "/dev/full";
        const bool outBad = outNull || out.empty() || out == scratch.file("sub") || out == "/dev/full" ||
                            (outKind == 5 && regular[0]);
        expected = outBad ? MergeFileError : MergeOk;
    }

    const char* p[3] = {};
    for (size_t k = 0; k < inputs; ++k) p[k] = isNull[k] ? nullptr : names[k].c_str();
    const char* o = outNull ? nullptr : out.c_str();
    int32_t r;
    switch (which) {
        case 0: r = mergeSignals(inputRate, p[0], centres[0], p[1], centres[1], outputRate, o); break;
        case 1: r = mergeSignalsEx(inputRate, p[0], centres[0], p[1], centres[1], p[2], centres[2], outputRate, o); break;
        case 2: r = mergeSignalsEx_MN(inputRate, p[0], centres[0], p[1], centres[1], p[2], centres[2], outputRate, o); break;
        default: r = mergeSignalsEx_M(inputRate, p[0], centres[0], p[1], centres[1], p[2], centres[2], outputRate, o);
    }
    if (r != expected)
        fail("result " + std::to_string(r) + ", the header's rules give " + std::to_string(expected) + " (rates " +
             std::to_string(inputRate) + " -> " + std::to_string(outputRate) + ")");

    // Nothing is created but the output, and only when the request was admitted.
    const int64_t outSize = sizeOf(scratch.file("out.iq"));
    if (expected == MergeOk && out == scratch.file("out.iq")) {
        const int64_t want = 4 * outputSamples(engine, layout, inputRate, outputRate, minBytes / 4);
        if (outSize != want) fail("output of " + std::to_string(outSize) + " bytes, not " + std::to_string(want));
    } else if (outSize > 0 || (expected != MergeOk && expected != MergeFileError && outSize == 0)) {
        fail("an output of " + std::to_string(outSize) + " bytes after result " + std::to_string(r));
    }
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(scratch.path(), ec)) {
        const std::string name = e.path().filename().string();
        if (name != "sub" && name != "out.iq" && name.rfind("in", 0) != 0) fail("a file outside the output: " + name);
    }
    return 0;
}
