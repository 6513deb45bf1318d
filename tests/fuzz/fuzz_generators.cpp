// Every generator export with arbitrary arguments: rates, durations,
// delays, offsets, SNRs, sigma, jitter and positions, non-numbers, limits
// and signs among them, null pointers, and paths that are null, empty,
// repeated, devices, folders or in missing folders. Sizes are capped (a
// rate and duration asking for more than 16384 samples are folded below
// that) so that a run stays short.
//
// Checked besides the sanitizers: nothing is created but the outputs
// named; an output is empty or has the documented length; and a call with
// clean arguments writes every output in full.
#include <cmath>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "corvane_ext.h"
#include "fuzz_support.h"

using namespace corvane::fuzz;

namespace {

constexpr int64_t kCap = 16384;  // samples per output

const int64_t kRates[] = {0, -1, 1, 3, 4, 999, 1000, 4000, 8000, 44100, 1000000, kI64Min, kI64Max, int64_t{1} << 40};
const int32_t kDurations[] = {0, -1, 1, 2, 10, 100, kI32Min, kI32Max};
const int32_t kInts[] = {0, -1, 1, 10, 100, 20000, kI32Min, kI32Max, 1 << 30, -(1 << 30)};
const double kDoubles[] = {kNaN,  kInf,  -kInf, 0.0,     -0.0,   1e-6,         -1e-6,         0.5,
                           1e308, -1e308, 5e-324, 1.7e308, 120.0, 2147483648.0, -2147483649.0, 1e-300};
const double kSat[3] = {42164000.0, 0.0, 0.0};
const double kGround[3] = {0.0, 0.0, 0.0};

// Rate and duration folded so that rate * ms / 1000 <= kCap.
void cap(int64_t& rate, int32_t& ms) {
    if (rate <= 0 || ms <= 0 || static_cast<__int128>(rate) * ms / 1000 <= kCap) return;
    rate = 1 + rate % (kCap * 1000);
    ms = static_cast<int32_t>(1 + ms % std::max<int64_t>(1, kCap * 1000 / rate));
}
// The second rate of a call, folded for the duration the first left; a
// duration too long for any rate leaves 1, which makes no symbol.
void capRate(int64_t& rate, int32_t ms) {
    if (rate > 0 && ms > 0 && static_cast<__int128>(rate) * ms / 1000 > kCap)
        rate = 1 + rate % std::max<int64_t>(1, kCap * 1000 / ms);
}

// Symbols of a signal generator: floor((rate / 4) * ms / 1000), none for a
// rate or duration that is not positive.
int64_t symbols(int64_t rate, int32_t ms) { return rate > 0 && ms > 0 ? (rate / 4) * ms / 1000 : 0; }

struct Call {
    Call(FuzzInput& i, const Scratch& s) : in(i), scratch(s) {}
    FuzzInput& in;
    const Scratch& scratch;
    std::deque<std::string> names;   // the paths given ("" for null); stable c_str()s
    std::set<std::string> named;     // regular files the call may create
    std::vector<bool> fresh;         // per path: a new file of its own
    bool clean = true;               // every argument valid: outputs must be full
    std::vector<double> arrays[9];   // storage of the position and offset arrays

    const char* path() {
        const uint8_t kind = in.byte() % 12;
        std::string p;
        bool ok = false;
        switch (kind) {
            case 0: names.push_back(""); fresh.push_back(false); clean = false; return nullptr;
            case 1: p = ""; break;
            case 2: p = names.empty() ? "" : names.back(); break;  // the previous path again
            case 3: p = "/dev/null"; ok = true; break;
            case 4: p = "/dev/full"; break;
            case 5: p = scratch.file("sub"); break;
            case 6: p = scratch.file("missing/x.iq"); break;
            case 7: p = scratch.file("in.iq"); break;
            default:
                p = scratch.file("out" + std::to_string(names.size()) + ".iq");
                named.insert(p);
                ok = true;
        }
        if (!ok) clean = false;
        names.push_back(p);
        fresh.push_back(kind >= 8);
        return names.back().c_str();
    }
    const double* position(int slot, const double* usual) {
        const uint8_t kind = in.byte() % 4;
        if (kind == 0) {
            clean = false;
            return nullptr;
        }
        if (kind == 1) return usual;
        arrays[slot] = {in.pick(kDoubles), in.pick(kDoubles), in.pick(kDoubles)};
        return arrays[slot].data();
    }
    double finite(double v) {
        if (!std::isfinite(v)) clean = false;
        return v;
    }
};

void checkOutputs(const Call& c, const std::vector<int64_t>& expectedBytes, bool clean) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(c.scratch.path(), ec)) {
        const std::string p = e.path().string();
        if (p != c.scratch.file("in.iq") && p != c.scratch.file("sub") && !c.named.count(p))
            fail("a file outside the outputs: " + p);
    }
    for (size_t k = 0; k < c.names.size() && k < expectedBytes.size(); ++k) {
        if (!c.fresh[k]) continue;
        const int64_t got = sizeOf(c.names[k]);
        if (got != -1 && got != 0 && got != expectedBytes[k])
            fail("output " + std::to_string(k + 1) + " holds " + std::to_string(got) + " bytes, not 0 or " +
                 std::to_string(expectedBytes[k]));
        if (clean && got != expectedBytes[k])
            fail("clean call: output " + std::to_string(k + 1) + " holds " + std::to_string(got) + " bytes, not " +
                 std::to_string(expectedBytes[k]));
    }
}

bool distinctPaths(const Call& c) {
    std::set<std::string> seen;
    for (size_t k = 0; k < c.names.size(); ++k)
        if (c.fresh[k] && !seen.insert(c.names[k]).second) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    scratch.clear();
    std::filesystem::create_directory(scratch.path() / "sub");
    FuzzInput in(data, size);
    Call c(in, scratch);
    const uint8_t which = in.byte() % 11;
    const bool seeded = which % 2 == 1;
    const uint32_t seed = in.raw<uint32_t>();
    int64_t rate = in.pick(kRates);
    int32_t ms = in.pick(kDurations);
    cap(rate, ms);
    const int64_t n = symbols(rate, ms), signalBytes = 16 * n;

    if (which <= 1) {  // genNoizes
        const char* out = c.path();
        const int32_t sigma = in.pick(kInts);
        seeded ? genNoizesSeeded(out, rate, ms, sigma, seed) : genNoizes(out, rate, ms, sigma);
        const int64_t samples = rate > 0 && ms > 0 ? rate * ms / 1000 : 0;
        checkOutputs(c, {4 * samples}, c.clean);
    } else if (which <= 3) {  // genSatSignal
        const double* p[5] = {c.position(0, kSat), c.position(1, kSat), c.position(2, kGround),
                              c.position(3, kGround), c.position(4, kGround)};
        const char* f1 = c.path();
        const char* f2 = c.path();
        double delay = 0;
        double* d = in.byte() % 8 == 0 ? (c.clean = false, nullptr) : &delay;
        seeded ? genSatSignalSeeded(p[0], p[1], p[2], p[3], p[4], rate, ms, f1, f2, d, seed)
               : genSatSignal(p[0], p[1], p[2], p[3], p[4], rate, ms, f1, f2, d);
        checkOutputs(c, {signalBytes, signalBytes}, c.clean && distinctPaths(c) && std::isfinite(delay));
    } else if (which <= 5) {  // genSatSignals
        const double* p[7];
        for (int k = 0; k < 7; ++k) p[k] = c.position(k, k < 3 ? kSat : kGround);
        const int32_t jitter = in.pick(kInts);
        c.arrays[7] = {c.finite(in.pick(kDoubles)), c.finite(in.pick(kDoubles))};
        const double* offsets = in.byte() % 8 == 0 ? (c.clean = false, nullptr) : c.arrays[7].data();
        const char* f[3] = {c.path(), c.path(), c.path()};
        double delays[2] = {0, 0};
        double* d = in.byte() % 8 == 0 ? (c.clean = false, nullptr) : delays;
        if (seeded)
            genSatSignalsSeeded(p[0], p[1], p[2], p[3], p[4], p[5], p[6], rate, ms, jitter, offsets, f[0], f[1], f[2],
                                d, seed);
        else
            genSatSignals(p[0], p[1], p[2], p[3], p[4], p[5], p[6], rate, ms, jitter, offsets, f[0], f[1], f[2], d);
        checkOutputs(c, {signalBytes, signalBytes, signalBytes},
                     c.clean && distinctPaths(c) && std::isfinite(delays[0]) && std::isfinite(delays[1]));
    } else if (which <= 7) {  // genSatSignalsWithRef
        int64_t refRate = in.pick(kRates);
        capRate(refRate, ms);
        const int64_t refBytes = 16 * symbols(refRate, ms);
        const double* p[8];
        for (int k = 0; k < 8; ++k) p[k] = c.position(k, k < 3 ? kSat : kGround);
        const int32_t jitter = in.pick(kInts);
        c.arrays[8] = {c.finite(in.pick(kDoubles)), c.finite(in.pick(kDoubles)), c.finite(in.pick(kDoubles)),
                       c.finite(in.pick(kDoubles))};
        const double* offsets = in.byte() % 8 == 0 ? (c.clean = false, nullptr) : c.arrays[8].data();
        const char* f[6] = {c.path(), c.path(), c.path(), c.path(), c.path(), c.path()};
        double delays[4] = {0, 0, 0, 0};
        double* d = in.byte() % 8 == 0 ? (c.clean = false, nullptr) : delays;
        if (seeded)
            genSatSignalsWithRefSeeded(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], rate, refRate, ms, jitter,
                                       offsets, f[0], f[1], f[2], f[3], f[4], f[5], d, seed);
        else
            genSatSignalsWithRef(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], rate, refRate, ms, jitter, offsets,
                                 f[0], f[1], f[2], f[3], f[4], f[5], d);
        bool finite = true;
        for (double v : delays) finite = finite && std::isfinite(v);
        checkOutputs(c, {signalBytes, signalBytes, signalBytes, refBytes, refBytes, refBytes},
                     c.clean && distinctPaths(c) && finite);
    } else if (which <= 9) {  // genSignalsWithDtDf
        const char* f1 = c.path();
        const char* f2 = c.path();
        const double dt = c.finite(in.pick(kDoubles)), df = c.finite(in.pick(kDoubles));
        const int32_t snr2 = in.pick(kInts), snr1 = in.pick(kInts);
        seeded ? genSignalsWithDtDfSeeded(f1, f2, rate, ms, dt, df, snr2, snr1, seed)
               : genSignalsWithDtDf(f1, f2, rate, ms, dt, df, snr2, snr1);
        checkOutputs(c, {signalBytes, signalBytes}, c.clean && distinctPaths(c));
    } else {  // genSignalWithDtDf on a small input of arbitrary bytes
        // Its two 2^22-point transforms cost a tenth of a second whatever
        // the input: one such call in eight is made, so that the cheap
        // generators get most of the runs.
        if (in.byte() % 8 != 1) return 0;
        const std::string bytes = in.bytes(4096);
        if (FILE* f = std::fopen(scratch.file("in.iq").c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        const char* input = c.path();
        const char* out = c.path();
        const double dt = c.finite(in.pick(kDoubles)), df = c.finite(in.pick(kDoubles));
        genSignalWithDtDf(input, out, rate, dt, df);
        const bool clean = c.names[0] == scratch.file("in.iq") && c.fresh[1] && bytes.size() >= 4 && rate > 0 &&
                           std::isfinite(dt) && std::isfinite(df);
        // The input is not an output: only the second path is checked.
        c.fresh[0] = false;
        checkOutputs(c, {0, 4 * int64_t(bytes.size() / 4)}, clean);
        if (sizeOf(scratch.file("in.iq")) != int64_t(bytes.size())) fail("the input changed");
    }
    return 0;
}
