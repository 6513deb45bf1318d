// The bytes every export writes, pinned: SHA-256 of the outputs of seeded
// calls (and of what the calls report), on one thread and on several. A
// change inside the library that moves any byte fails here, whatever its
// intent; a change that is meant to move bytes marks the rows it moves.
//
// The hashes belong to one kernel build (the AVX2 one, with FFTW's default
// plans and no wisdom): another build may round a last bit differently, so
// on a machine whose kernels differ the test skips.
//
// CORVANE_PRINT_HASHES=1 prints each row as a table line instead of failing.
#include <grp.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "corvane_ext.h"
#include "export_fixtures.h"
#include "kernels/kernels.h"
#include "parallel/worker_pool.h"
#include "support/iq_io.h"
#include "support/temp_dir.h"

using namespace corvane::test;

namespace {

// Outputs that a mend of an export deliberately changes. A row carries the
// mend that moves it; once that mend lands, its name goes into kLandedMends
// and the row's old hash is reported instead of enforced (give it its new
// hash when the new bytes are settled).
enum class Mend {
    None,
    LongDelay,   // a delay of at least the delay stage's block length: no longer wrapped within the block
    HugeJitter,  // a jitter bound of 2^30 or more: the draw made symmetric
};
const std::vector<Mend> kLandedMends = {Mend::LongDelay};

const char* mendName(Mend m) {
    switch (m) {
        case Mend::None: return "none";
        case Mend::LongDelay: return "long-delay";
        case Mend::HugeJitter: return "huge-jitter";
    }
    return "?";
}

// What one call left: its output files in order and what it reported.
struct Outcome {
    explicit Outcome(std::vector<std::string> f) : files(std::move(f)) {}
    std::vector<std::string> files;
    std::string reported;   // delays and result codes, as raw bytes
    bool longDelay = false;  // some delay reached its stage's block length
};

struct Case {
    std::string name;
    Mend mend;
    std::function<Outcome(const TempDir&)> run;
};

template <class T>
void report(Outcome& o, const T& v) {
    o.reported.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The delay stage's block length of a generated stream, worked out here
// from the header's rule: 2^ceil(log2 S), at least 16, `above22` orders
// once that passes 2^22.
int64_t generatorBlock(int64_t rate, int32_t ms, int above22) {
    if (rate <= 0 || ms <= 0) return 0;
    const auto symbols = static_cast<int64_t>(std::trunc(double(__int128(rate / 4) * ms) / 1000.0));
    if (symbols <= 0) return 0;
    int k = std::bit_width(uint64_t(4 * symbols - 1));
    if (k > 22) k = above22;
    return int64_t{1} << std::max(k, 4);
}

bool reaches(double delaySeconds, int64_t rate, int64_t block) {
    return block > 0 && std::fabs(delaySeconds) * double(rate) >= double(block);
}

std::string hex(const unsigned char* d, unsigned n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) s += {digits[d[i] >> 4], digits[d[i] & 15]};
    return s;
}

// Each file as its size (-1 when absent) and its bytes, then the reports.
std::string digest(const Outcome& o) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestInit_ex(md, EVP_sha256(), nullptr), 1);
    for (const std::string& f : o.files) {
        const int64_t size = sizeOf(f);
        EVP_DigestUpdate(md, &size, sizeof size);
        if (size > 0) {
            const std::string bytes = readBytes(f);
            EVP_DigestUpdate(md, bytes.data(), bytes.size());
        }
    }
    EVP_DigestUpdate(md, o.reported.data(), o.reported.size());
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EXPECT_EQ(EVP_DigestFinal_ex(md, d, &n), 1);
    EVP_MD_CTX_free(md);
    return hex(d, n);
}

std::vector<std::string> names(const TempDir& dir, const std::string& stem, int count) {
    std::vector<std::string> f;
    for (int k = 1; k <= count; ++k) f.push_back(dir.file(stem + std::to_string(k) + ".iq"));
    return f;
}

// ---- the generators ----

Case satSignal(std::string name, int64_t rate, int32_t ms, uint32_t seed) {
    return {std::move(name), Mend::None, [=](const TempDir& dir) {
                Outcome o(names(dir, "s", 2));
                double delay = 0;
                genSatSignalSeeded(kSat1, kSat2, kStation1, kStation2, kEmitter, rate, ms, o.files[0].c_str(),
                                   o.files[1].c_str(), &delay, seed);
                report(o, delay);
                o.longDelay = reaches(delay, rate, generatorBlock(rate, ms, 22));
                return o;
            }};
}

const double kOffsets[4] = {150.0, -250.7, 75.0, -75.0};

Case satSignals(std::string name, Mend mend, int64_t rate, int32_t ms, int32_t jitter, uint32_t seed) {
    return {std::move(name), mend, [=](const TempDir& dir) {
                Outcome o(names(dir, "t", 3));
                double delays[2] = {0, 0};
                genSatSignalsSeeded(kSat1, kSat2, kSat3, kStation1, kStation2, kStation3, kEmitter, rate, ms, jitter,
                                    kOffsets, o.files[0].c_str(), o.files[1].c_str(), o.files[2].c_str(), delays,
                                    seed);
                report(o, delays);
                const int64_t block = generatorBlock(rate, ms, 18);
                o.longDelay = reaches(delays[0], rate, block) || reaches(delays[1], rate, block);
                return o;
            }};
}

Case satSignalsWithRef(std::string name, int64_t rate, int64_t refRate, int32_t ms, int32_t jitter, uint32_t seed) {
    return {std::move(name), Mend::None, [=](const TempDir& dir) {
                Outcome o(names(dir, "m", 3));
                for (const std::string& f : names(dir, "r", 3)) o.files.push_back(f);
                double delays[4] = {0, 0, 0, 0};
                const auto& f = o.files;
                genSatSignalsWithRefSeeded(kSat1, kSat2, kSat3, kStation1, kStation2, kStation3, kEmitter, kRefEmitter,
                                           rate, refRate, ms, jitter, kOffsets, f[0].c_str(), f[1].c_str(),
                                           f[2].c_str(), f[3].c_str(), f[4].c_str(), f[5].c_str(), delays, seed);
                report(o, delays);
                const int64_t block = generatorBlock(rate, ms, 18), refBlock = generatorBlock(refRate, ms, 18);
                o.longDelay = reaches(delays[0], rate, block) || reaches(delays[1], rate, block) ||
                              reaches(delays[2], refRate, refBlock) || reaches(delays[3], refRate, refBlock);
                return o;
            }};
}

Case pair(std::string name, Mend mend, int64_t rate, int32_t ms, double dt, double df, int32_t snr2, int32_t snr1,
          uint32_t seed) {
    return {std::move(name), mend, [=](const TempDir& dir) {
                Outcome o(names(dir, "p", 2));
                genSignalsWithDtDfSeeded(o.files[0].c_str(), o.files[1].c_str(), rate, ms, dt, df, snr2, snr1, seed);
                o.longDelay = reaches(dt, rate, generatorBlock(rate, ms, 18));
                return o;
            }};
}

// The shifter on a seeded pair's first file (`ms` at `rate`).
Case shift(std::string name, Mend mend, int64_t rate, int32_t ms, double dt, double df) {
    return {std::move(name), mend, [=](const TempDir& dir) {
                const std::string in = dir.file("in.iq"), other = dir.file("other.iq");
                genSignalsWithDtDfSeeded(in.c_str(), other.c_str(), rate, ms, 1e-6, 10, 10, 10, 77);
                Outcome o({in, dir.file("shifted.iq")});
                genSignalWithDtDf(in.c_str(), o.files[1].c_str(), rate, dt, df);
                o.longDelay = reaches(dt, rate, int64_t{1} << 22);
                return o;
            }};
}

// The shifter on a file whose length is no whole number of samples.
Case shiftOddBytes() {
    return {"shift/odd-trailing-bytes", Mend::None, [](const TempDir& dir) {
                const std::string in = dir.file("in.iq");
                std::string bytes;
                for (int i = 0; i < 40003; ++i) bytes += char((i * 37 + 11) & 0xff);
                writeBytes(in, bytes);
                Outcome o({dir.file("shifted.iq")});
                genSignalWithDtDf(in.c_str(), o.files[0].c_str(), 250000, 3.1e-5, -777);
                return o;
            }};
}

Case noise(std::string name, int64_t rate, int32_t ms, int32_t sigma, uint32_t seed) {
    return {std::move(name), Mend::None, [=](const TempDir& dir) {
                Outcome o({dir.file("noise.iq")});
                genNoizesSeeded(o.files[0].c_str(), rate, ms, sigma, seed);
                return o;
            }};
}

// ---- the merges, on seeded noise and a seeded pair ----

enum class Engine { Two, Ex, MN, M };

struct MergeCall {
    Engine engine;
    int64_t inputRate;
    int32_t inputMs;
    int64_t centres[3];
    int64_t outputRate;
    MergeResult expected;
};

Case merge(std::string name, MergeCall c) {
    return {std::move(name), Mend::None, [=](const TempDir& dir) {
                const std::vector<std::string> in = names(dir, "in", 3);
                genNoizesSeeded(in[0].c_str(), c.inputRate, c.inputMs, 2000, 5);
                genSignalsWithDtDfSeeded(in[1].c_str(), in[2].c_str(), c.inputRate, c.inputMs, 2e-6, 300, 10, 20, 6);
                Outcome o(in);
                o.files.push_back(dir.file("merged.iq"));
                const char* out = o.files.back().c_str();
                const int64_t* f = c.centres;
                MergeResult r = -1;
                switch (c.engine) {
                    case Engine::Two: r = mergeSignals(c.inputRate, in[0].c_str(), f[0], in[1].c_str(), f[1], c.outputRate, out); break;
                    case Engine::Ex:
                        r = mergeSignalsEx(c.inputRate, in[0].c_str(), f[0], in[1].c_str(), f[1], in[2].c_str(), f[2],
                                           c.outputRate, out);
                        break;
                    case Engine::MN:
                        r = mergeSignalsEx_MN(c.inputRate, in[0].c_str(), f[0], in[1].c_str(), f[1], in[2].c_str(),
                                              f[2], c.outputRate, out);
                        break;
                    case Engine::M:
                        r = mergeSignalsEx_M(c.inputRate, in[0].c_str(), f[0], in[1].c_str(), f[1], in[2].c_str(),
                                             f[2], c.outputRate, out);
                        break;
                }
                EXPECT_EQ(r, c.expected);
                report(o, r);
                return o;
            }};
}

std::vector<Case> cases() {
    const int32_t kHugeJitter = int32_t{1} << 30;
    return {
        // genSatSignal: noisy pair, blocks up to 2^22.
        satSignal("satSignal/N1", 4000, 1, 11),
        satSignal("satSignal/N2", 8000, 1, 12),
        satSignal("satSignal/N3", 12000, 1, 13),
        satSignal("satSignal/1M-10ms", 1000000, 10, 14),
        satSignal("satSignal/4M-100ms", 4000000, 100, 15),
        satSignal("satSignal/4M-1100ms-two-blocks", 4000000, 1100, 16),
        satSignal("satSignal/no-symbol", 3999, 1, 17),
        // genSatSignals: three stations, no noise, jitter, blocks of 2^18 beyond 2^22 samples.
        satSignals("satSignals/N1", Mend::None, 4000, 1, 0, 21),
        satSignals("satSignals/N2", Mend::None, 8000, 1, 3, 22),
        satSignals("satSignals/N3", Mend::None, 12000, 1, 0, 23),
        satSignals("satSignals/1M-10ms-jitter5", Mend::None, 1000000, 10, 5, 24),
        satSignals("satSignals/2M-300ms-jitter-neg2", Mend::None, 2000000, 300, -2, 25),
        satSignals("satSignals/4M-1100ms-17-blocks", Mend::None, 4000000, 1100, 3, 26),
        satSignals("satSignals/1M-10ms-jitter-100ms", Mend::LongDelay, 1000000, 10, 100000, 27),
        // The two huge-jitter rows reach the block length too: their hashes hold both mends.
        satSignals("satSignals/1M-10ms-jitter-2^30", Mend::HugeJitter, 1000000, 10, kHugeJitter, 28),
        satSignals("satSignals/1M-10ms-jitter-INT32_MIN", Mend::HugeJitter, 1000000, 10, INT32_MIN, 29),
        // genSatSignalsWithRef: the reference set, then the measured set.
        satSignalsWithRef("withRef/N1-N2", 4000, 8000, 1, 0, 31),
        satSignalsWithRef("withRef/1M-2M-10ms", 1000000, 2000000, 10, 2, 32),
        satSignalsWithRef("withRef/4M-1M-1100ms-multi-block", 4000000, 1000000, 1100, 4, 33),
        satSignalsWithRef("withRef/ref-empty", 1000000, 0, 10, 1, 34),
        // genSignalsWithDtDf.
        pair("pair/N1", Mend::None, 4000, 1, 0.0, 0.0, 10, 10, 41),
        pair("pair/N2", Mend::None, 8000, 1, 1e-4, 5, 3, 30, 42),
        pair("pair/N3", Mend::None, 12000, 1, -1e-4, -5, 0, 0, 43),
        pair("pair/1M-10ms", Mend::None, 1000000, 10, 12.5e-6, 120, 7, 10, 44),
        pair("pair/10M-50ms-fractional", Mend::None, 10000000, 50, 0.037e-6, 120.9, 10, 6, 45),
        pair("pair/4M-1100ms-17-blocks", Mend::None, 4000000, 1100, 100e-6, -300, 10, 10, 46),
        pair("pair/4M-1100ms-negative", Mend::None, 4000000, 1100, -33.3e-6, 2000, 20, 5, 47),
        pair("pair/1M-10ms-dt-20ms", Mend::LongDelay, 1000000, 10, 20e-3, 50, 10, 10, 48),
        // genSignalWithDtDf: blocks of 2^22 samples.
        shift("shift/1M-10ms", Mend::None, 1000000, 10, 3.3e-6, 50),
        shift("shift/4M-1100ms-two-blocks", Mend::None, 4000000, 1100, -7e-6, 1000.5),
        shift("shift/1M-10ms-dt-5s", Mend::LongDelay, 1000000, 10, 5.0, 0),
        shiftOddBytes(),
        // genNoizes.
        noise("noise/one-sample", 1000, 1, 300, 51),
        noise("noise/1M-10ms", 1000000, 10, 300, 52),
        noise("noise/10M-100ms-blocks", 10000000, 100, 1000, 53),
        noise("noise/negative-sigma", 1000000, 7, -40, 54),
        noise("noise/zero-sigma", 1000000, 3, 0, 55),
        noise("noise/saturating", 1000000, 3, 100000, 56),
        // The merges: every engine, one block and several, and the refusals.
        merge("merge/fft2-1M-4M", {Engine::Two, 1000000, 200, {-600000, 700000, 0}, 4000000, MergeOk}),
        merge("merge/fft2-1M-4M-multi-block", {Engine::Two, 1000000, 2500, {-1000000, 1000000, 0}, 4000000, MergeOk}),
        merge("merge/fft3-1M-8M", {Engine::Ex, 1000000, 200, {-2500000, 0, 2500000}, 8000000, MergeOk}),
        merge("merge/fft3-1M-4M-multi-block", {Engine::Ex, 1000000, 2500, {-1500000, 0, 1500000}, 4000000, MergeOk}),
        merge("merge/dft3-1M-5M", {Engine::MN, 1000000, 250, {-1500000, 0, 1500300}, 5000000, MergeOk}),
        merge("merge/grid3-612k5-3M0625", {Engine::M, 612500, 2400, {-1000000, 0, 1000000}, 3062500, MergeOk}),
        merge("merge/refused-rates", {Engine::Two, 1000000, 200, {-500000, 500000, 0}, 3000000, MergeBadRates}),
        merge("merge/refused-outside", {Engine::Ex, 1000000, 200, {-1600000, 0, 1000000}, 4000000, MergeBandOutside}),
        merge("merge/refused-overlap", {Engine::MN, 1000000, 200, {-500000, 0, 1500000}, 5000000, MergeBandsOverlap}),
        merge("merge/refused-short", {Engine::M, 612500, 20, {-1000000, 0, 1000000}, 3062500, MergeTooShort}),
    };
}

// SHA-256 per row, for the kernel build named.
const std::map<std::string, std::map<std::string, std::string>> kHashes = {
    {"avx2",
     {
        {"satSignal/N1", "9397d90b368c854f2b7541457cd068fb4e4ff699f3db75b200311bbbc1221df8"},
        {"satSignal/N2", "324452e20b1d5cf71be0861619e8e4abcce171fa86ca8c0f0665a926040880fa"},
        {"satSignal/N3", "c44253cb6cd44fe0007e897281496782dcbc1904c845b313cd143ea2b259c91e"},
        {"satSignal/1M-10ms", "4e7450337d954c5bcd6153fd2b6af28e8762cddb163e79d861a5858108af85ee"},
        {"satSignal/4M-100ms", "d1ef90ad2f574a3e545db9311db489d38fd8daa3b8595ce38b9fdf6cff88e0eb"},
        {"satSignal/4M-1100ms-two-blocks", "db99e26e98fa60b10a1c009a8abb99d12b7887144ef7f4d5923300e259852eb3"},
        {"satSignal/no-symbol", "f5d931bf13e5f8ad1135d75eb014bc850041d7e2443bd28872c1c35fbd2b5477"},
        {"satSignals/N1", "c3af1062dbd395be2200039428b03d626649766090206d14af7fabaec798ec18"},
        {"satSignals/N2", "e8645a2778db77f0f124e618f556f62107d06bf46c4fc739047c5041c9ac31c8"},
        {"satSignals/N3", "da2805997e1518886a5f2275456faab36f34b0a9cead4adc224da0d11e28b5be"},
        {"satSignals/1M-10ms-jitter5", "fc772c926d12b69cffc8e038ab7b1870a07aa5263adb34ca47778a183fffd9d7"},
        {"satSignals/2M-300ms-jitter-neg2", "0a1066f211b7a48f65a4a39407219c1232828007209dfb4eb71bf17651477231"},
        {"satSignals/4M-1100ms-17-blocks", "7ce2c8572927cf7692027966c68cc520405fcd0b1d645c6d0d3b66600f255e0b"},
        {"satSignals/1M-10ms-jitter-100ms", "43b408af97eaf5e77a20a5928045919b9ab04c59b7c2bb2c443429735d8b24e3"},
        // New bytes of the huge-jitter mend (symmetric draw); before it: bf641ad6... and bf254e23...
        // These two hold the bytes of the symmetric huge-jitter draw (the mend landed), not fa69099's.
        {"satSignals/1M-10ms-jitter-2^30", "319fec58e4333070c9623de95872e97a1692078d02a3119bdd1bd15c512c6bb9"},
        {"satSignals/1M-10ms-jitter-INT32_MIN", "a0fe43c7f13a628c1c7c5937ef7a4ad128c0fa00cbdc1e62bdf010767fc20ec1"},
        {"withRef/N1-N2", "1e0b825bc7b9918c6957e8e294ead8f5dcb443326d7b422cda74832c0baddb12"},
        {"withRef/1M-2M-10ms", "bf0fee20efe240af5e7b146c7b45f22fa43130b8d880690f5855e183eeb5878f"},
        {"withRef/4M-1M-1100ms-multi-block", "7ee986d52a4cc7648fd35b9ee99379f16c0944d7bafb1763033e858df07c1f74"},
        {"withRef/ref-empty", "571d9259b1076fbd36c3e09a536562da20fb92ef09324612f5c9025e0fca98be"},
        {"pair/N1", "fecc23033e4dba50b61350baa71470f6e228489792c4e4b013e00e5b37b5e858"},
        {"pair/N2", "adb0f7e33006d96115eca240964ee9e32f8922892675f34f091aa24168997577"},
        {"pair/N3", "e353852c9008b617567cd62f8b36068930c726d3672121666e934a304d0cb090"},
        {"pair/1M-10ms", "cd8c1583215bd4dcd1f95911412150afb5008a1fe9b810bc7b810f6e7cdd2d75"},
        {"pair/10M-50ms-fractional", "bd9cb604f7dc91e55e49b93b0efa99eab1dd2e89d6c0738091e1e4ed7a13938a"},
        {"pair/4M-1100ms-17-blocks", "97545b2fc44d45cf97e0b324b8d16f0b2fb0b5bb8f3e13d6a6eee49e79d951e7"},
        {"pair/4M-1100ms-negative", "8ada8b811855d8ed94dcca739ef666a455551ec403af0e21998ee59d6d7e7f16"},
        {"pair/1M-10ms-dt-20ms", "6af0038feb1d3cf85fc7281e8dea24b8eb21276ca96e45126c71ab111c309789"},
        {"shift/1M-10ms", "0fcf980db4efd8ffaf713aed84e28ce51e829c633662c306bf0e580ff50d4e5b"},
        {"shift/4M-1100ms-two-blocks", "ce0b6385b8ea45958f9227450de9f9638ed87b4051c869cdfc5190ade10e119e"},
        {"shift/1M-10ms-dt-5s", "880ca28db5e6a66f3841f2ff9d9e70c9d3e039861d60a65d0fd658c5b71035e9"},
        {"shift/odd-trailing-bytes", "9f42e8a1cd1b9339f4df55f02cc6bcd88ec6aa01b00a7bc61b62959a78bf213f"},
        {"noise/one-sample", "9bc35422cc0041dce194641c914593e1e06972e08ee7b1ae25bb9ac7ec95598b"},
        {"noise/1M-10ms", "e5d15470deaaff8fc14013b07bd9d6945adc6c791e7e5fa602ef827e83e5e165"},
        {"noise/10M-100ms-blocks", "c8debf8460f3e1bc19da8d22a1bff15a51cb7fbf825ab105c3692784a2a1eedb"},
        {"noise/negative-sigma", "c80645cc09b79833c89403ac3868f365e18e9e3624784e53cb4fb6b583d595d0"},
        {"noise/zero-sigma", "8a80afdb20332ee0ed1343c25b4ce6962bf5608916eb2e022d78b318580191ca"},
        {"noise/saturating", "e4b638cadc43932869a961e5a73b7b3055a66222fcb298d7168bd7842545aeaa"},
        {"merge/fft2-1M-4M", "f4ee3d95d69e1526fc7d1dccdd5afd6c34c17576cdc07bb4b04b77fae375d447"},
        {"merge/fft2-1M-4M-multi-block", "2b3a8f111abfb67797c09f1f2fff1c3098587fbd61e50a5df4916397cc150279"},
        {"merge/fft3-1M-8M", "2d2be8317c8c6221ed2671e222063e82075b83ce6ef976ee23f79d1d7dede1d8"},
        {"merge/fft3-1M-4M-multi-block", "ff96383527154b26fa973a21e05ad35f9d12c630bedc1597861c1b862ff8933c"},
        {"merge/dft3-1M-5M", "f8ead7dfe036550e8e002ebff014214bd72240671409c6dad1a36cf549ac8afd"},
        {"merge/grid3-612k5-3M0625", "123ffe623dd7dc548272aa4ced4edcbdc0d6658186c096748bd1c4554ae0984d"},
        {"merge/refused-rates", "6c0c7582ad4421fde38a9cda8734eba7ad5f6d61f9398df946b6d9ef6cb62b4b"},
        {"merge/refused-outside", "442c1c79b33ce00194b219bdeac2f7597bb958b9407693c601a24ed38ffc038a"},
        {"merge/refused-overlap", "43e7d4b9b3dd9ea8fda8484d6e31c68b9567cd3b7a42507b588d0f5f835eb0c6"},
        {"merge/refused-short", "7e180293a81e27c37f0b221a2cdf894492fc6aef002af18369f342724b435167"},
     }},
};

bool landed(Mend m) {
    for (Mend l : kLandedMends)
        if (l == m) return true;
    return false;
}

// The hashes that hold for this processor's kernels: the AVX-512 build is
// the AVX2 code with more registers, so its bits are the AVX2 build's.
std::string hashBuild() {
    const std::string name = corvane::kernels::table().name;
    return name == "avx512" ? "avx2" : name;
}

struct Run {
    size_t index;
    int threads;
};

void PrintTo(const Run& r, std::ostream* os) { *os << "row " << r.index << " on " << r.threads << " threads"; }

class SeededHashes : public testing::TestWithParam<Run> {};

TEST_P(SeededHashes, Unchanged) {
    const std::string build = hashBuild();
    const auto table = kHashes.find(build);
    if (table == kHashes.end()) GTEST_SKIP() << "no hashes recorded for the '" << build << "' kernel build";
    const Case c = cases()[GetParam().index];
    ::unsetenv("CORVANE_FFTW_WISDOM");
    ::setenv("CORVANE_THREADS", std::to_string(GetParam().threads).c_str(), 1);
    TempDir dir;
    const Outcome o = c.run(dir);
    ::unsetenv("CORVANE_THREADS");
    const std::string got = digest(o);

    // A row whose delays reach the block length is one the long-delay mend changes.
    if (o.longDelay) {
        EXPECT_TRUE(c.mend == Mend::LongDelay || c.mend == Mend::HugeJitter) << c.name;
    }
    if (c.mend == Mend::LongDelay) {
        EXPECT_TRUE(o.longDelay) << c.name << " is marked but reaches no block length";
    }
    if (const char* p = std::getenv("CORVANE_PRINT_HASHES"); p && *p == '1') {
        std::printf("        {\"%s\", \"%s\"},\n", c.name.c_str(), got.c_str());
        return;
    }
    const auto row = table->second.find(c.name);
    ASSERT_NE(row, table->second.end()) << "no hash recorded for " << c.name << " (got " << got << ")";
    if (landed(c.mend)) {
        std::printf("%s: changed by the %s mend; old %s, now %s\n", c.name.c_str(), mendName(c.mend),
                    row->second.c_str(), got.c_str());
        return;
    }
    EXPECT_EQ(got, row->second) << c.name << " on " << GetParam().threads << " threads";
}

std::vector<Run> runs() {
    std::vector<Run> r;
    const size_t n = cases().size();
    for (int threads : {1, 3, 8})
        for (size_t i = 0; i < n; ++i) r.push_back({i, threads});
    return r;
}

std::string runName(const testing::TestParamInfo<Run>& info) {
    std::string s = cases()[info.param.index].name + "_t" + std::to_string(info.param.threads);
    for (char& ch : s) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(Exports, SeededHashes, testing::ValuesIn(runs()), runName);

// Under a thread limit that binds: a child drops to the user nobody with
// RLIMIT_NPROC at `limit` tasks and asks for 64 threads. Every export that
// starts threads must finish on the ones it gets (none at a limit of 1)
// with the same bytes, never abort.
struct Limited {
    const char* row;
    rlim_t limit;
};

void PrintTo(const Limited& l, std::ostream* os) { *os << l.row << " at " << l.limit << " tasks"; }

class ThreadLimit : public testing::TestWithParam<Limited> {};

// Becomes the user nobody with at most `limit` tasks; false when it cannot.
bool dropToNobody(rlim_t limit) {
    const passwd* nobody = ::getpwnam("nobody");
    const rlimit r{limit, limit};
    return nobody != nullptr && ::setrlimit(RLIMIT_NPROC, &r) == 0 && ::setgroups(0, nullptr) == 0 &&
           ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0;
}

// Runs fn in a forked child; its exit code, or -signal when a signal ended it.
int inChild(const std::function<int()>& fn) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(fn());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// In the child: the row's digest, and whether a thread could be started
// at all, written to fd. Returns the exit code.
int runLimited(const Case& c, rlim_t limit, const TempDir& dir, int fd) {
    if (!dropToNobody(limit)) return 11;
    bool started = true;
    try {
        std::thread([] {}).join();
    } catch (const std::system_error&) {
        started = false;
    }
    ::setenv("CORVANE_THREADS", "64", 1);
    const std::string line = digest(c.run(dir)) + (started ? " started\n" : " refused\n");
    return ::write(fd, line.data(), line.size()) == ssize_t(line.size()) ? 0 : 12;
}

TEST_P(ThreadLimit, ExportsFinishWithTheSameBytes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the calls as the user nobody";
    const std::string build = hashBuild();
    const auto table = kHashes.find(build);
    if (table == kHashes.end()) GTEST_SKIP() << "no hashes recorded for the '" << build << "' kernel build";
    const std::vector<Case> all = cases();
    const auto c = std::find_if(all.begin(), all.end(), [](const Case& k) { return k.name == GetParam().row; });
    ASSERT_NE(c, all.end());
    ::unsetenv("CORVANE_FFTW_WISDOM");
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The digest is one short line: the pipe holds it until the child has ended.
    const int code = inChild([&] {
        ::close(fds[0]);
        return runLimited(*c, GetParam().limit, dir, fds[1]);
    });
    ::close(fds[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    ::close(fds[0]);
    ASSERT_EQ(code, 0) << c->name << (code < 0 ? ": the child ended by a signal" : ": the child failed");
    if (GetParam().limit == 1) {
        EXPECT_NE(got.find(" refused"), std::string::npos) << "the limit did not bind";
    }
    EXPECT_EQ(got.substr(0, 64), table->second.at(c->name)) << c->name << " at " << GetParam().limit << " tasks";
}

std::vector<Limited> limitedRuns() {
    std::vector<Limited> r;
    for (const char* row : {"satSignals/4M-1100ms-17-blocks", "pair/4M-1100ms-17-blocks", "shift/4M-1100ms-two-blocks",
                            "noise/10M-100ms-blocks", "merge/fft3-1M-4M-multi-block", "merge/dft3-1M-5M"})
        for (rlim_t limit : {1, 3, 6}) r.push_back({row, limit});
    return r;
}

std::string limitedName(const testing::TestParamInfo<Limited>& info) {
    std::string s = std::string(info.param.row) + "_limit" + std::to_string(info.param.limit);
    for (char& ch : s) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(Exports, ThreadLimit, testing::ValuesIn(limitedRuns()), limitedName);

// The pool itself at a limit of 3 tasks: it keeps the threads it started,
// reports the rest as a resource failure, and still runs every item.
TEST(ThreadLimitPool, KeepsWhatStartedAndSaysSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as the user nobody";
    const int code = inChild([] {
        if (!dropToNobody(3)) return 11;
        corvane::WorkerPool pool(16);
        if (pool.workers() >= 16) return 12;
        if (pool.started().code() != corvane::Status::Code::ResourceError) return 13;
        std::vector<int> seen(1000, 0);
        pool.forEach(1000, [&](int64_t i) { seen[size_t(i)] += 1; });
        return std::count(seen.begin(), seen.end(), 1) == 1000 ? 0 : 14;
    });
    EXPECT_EQ(code, 0) << "12: all threads started, 13: no failure reported, 14: items lost, negative: a signal";
}

}  // namespace
