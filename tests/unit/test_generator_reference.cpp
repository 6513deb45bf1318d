// Seeded generator files against the straightforward chain of
// support/reference_chain: within 1 per component on all but a few samples
// in 10^4, the symbol and seed streams followed exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "api/merge_result.h"
#include "corvane_ext.h"
#include "dsp/random.h"
#include "generators/generators.h"
#include "generators/noise.h"
#include "merge/merge.h"
#include "samples/conversion.h"
#include "support/iq_io.h"
#include "support/reference_chain.h"
#include "support/temp_dir.h"

using namespace corvane;

TEST(GeneratorReference, PairAgreesWithTheStraightforwardChain) {
    const struct {
        int64_t rate;
        int32_t ms;
        double dt, df;
        int32_t snr2, snr1;
        uint32_t seed;
    } cases[] = {
        {1000000, 300, 1.23456e-4, 120.0, 10, 10, 5},   // one block of 2^19
        {4000000, 1049, 1.23456e-4, 120.9, 10, 3, 6},  // 17 blocks of 2^18 and a short one
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        const std::string a = dir.file("a.iq"), b = dir.file("b.iq");
        genSignalsWithDtDfSeeded(a.c_str(), b.c_str(), c.rate, c.ms, c.dt, c.df, c.snr2, c.snr1, c.seed);
        std::vector<short2> ref1, ref2;
        test::referencePair(c.rate, c.ms, c.dt, c.df, c.snr2, c.snr1, c.seed, ref1, ref2);
        const std::vector<short2> got1 = test::readIq(a), got2 = test::readIq(b);
        ASSERT_EQ(got1.size(), ref1.size());
        ASSERT_EQ(got2.size(), ref2.size());
        for (auto [got, ref, name] : {std::tuple{&got1, &ref1, "file 1"}, std::tuple{&got2, &ref2, "file 2"}}) {
            const test::Agreement r = test::compareRecords(*got, *ref);
            EXPECT_LE(r.beyondOne * 10000, r.total) << name << " at " << c.rate << " for " << c.ms << " ms";
            // Rounding moves a truncation now and then, no more.
            EXPECT_LE(r.different * 1000, r.total) << name << ": " << r.different << " of " << r.total;
        }
    }
}

// Blocks spread over threads: the same bytes for every thread count, the
// plain path (1) included.
TEST(GeneratorReference, FilesAreByteIdenticalForEveryThreadCount) {
    test::TempDir dir;
    // Each block is filtered apart from the impulses before it: a last block
    // shorter than that history, and one that ends on a block boundary,
    // lean on the hand-over between blocks.
    const struct {
        int64_t rate;
        int32_t ms;
        const char* what;
    } sizes[] = {
        {4000000, 1100, "17 blocks of 2^18 and a long last one"},
        {4194312, 1000, "16 blocks and a last one of 2 symbols"},
        {4194320, 1000, "16 blocks and a last one of 4 symbols"},
        // A single block spreads its delay steps over the threads instead.
        {10000000, 200, "one block of 2^21, a split transform"},
        {1000000, 10, "one block of 2^14"},
    };
    for (const auto& c : sizes) {
        auto pairWith = [&](int threads) {
            SeededSource seeds(77);
            JobOptions o;
            o.seeds = &seeds;
            o.threads = threads;
            const std::string tag = std::to_string(threads);
            const std::string a = dir.file(tag + "a"), b = dir.file(tag + "b");
            EXPECT_TRUE(bool(generatePair(a.c_str(), b.c_str(), c.rate, c.ms, 2.5e-4, -333.0, 7, 12, o)));
            return test::readBytes(a) + test::readBytes(b);
        };
        const std::string plain = pairWith(1);
        EXPECT_EQ(plain.size(), 2u * 16u * static_cast<size_t>(c.rate / 4 * c.ms / 1000)) << c.what;
        // One worker, a few, more slots than blocks can use, every core.
        for (int threads : {2, 3, 24, 0}) EXPECT_TRUE(pairWith(threads) == plain) << c.what << ", " << threads << " threads";
    }

    // Three channels from one stream, two delay stages, no noise.
    auto tripleWith = [&](int threads) {
        SeededSource seeds(78);
        JobOptions o;
        o.seeds = &seeds;
        o.threads = threads;
        const EcefPosition sats[3] = {{42164000, 0, 0}, {0, 42164000, 0}, {29814450, 29814450, 0}};
        const GeoPosition stations[3] = {{10, 5, 0}, {40, 20, 100}, {30, 40, 0}};
        const ChannelPair offsets{120.0, -75.5};
        std::string names[3];
        const char* files[3];
        for (int k = 0; k < 3; ++k) {
            names[k] = dir.file(std::to_string(threads) + "c" + std::to_string(k));
            files[k] = names[k].c_str();
        }
        ChannelPair delays;
        EXPECT_TRUE(bool(generateSatTriple(sats, stations, GeoPosition{25, 15, 0}, 4000000, 1100, 3, offsets, files,
                                           delays, o)));
        return test::readBytes(names[0]) + test::readBytes(names[1]) + test::readBytes(names[2]);
    };
    const std::string triple = tripleWith(1);
    EXPECT_TRUE(tripleWith(0) == triple);
}

// The recording shifter: blocks of 2^22 side by side, the same bytes for
// every thread count, and each block the straightforward stage's within 1.
TEST(GeneratorReference, ShiftedRecordingForEveryThreadCountAndAgainstTheStage) {
    test::TempDir dir;
    constexpr int64_t kBlock = int64_t{1} << 22;
    std::vector<short2> input(static_cast<size_t>(kBlock + 5000));
    std::mt19937 g(3);
    auto value = [&] { return static_cast<int16_t>(static_cast<int>(g() % 20001) - 10000); };
    for (auto& s : input) s = {value(), value()};
    const std::string in = dir.file("in.iq");
    test::writeIq(in, input);
    auto shifted = [&](int threads) {
        JobOptions o;
        o.threads = threads;
        const std::string out = dir.file(std::to_string(threads + 1) + ".out");
        EXPECT_TRUE(bool(shiftRecording(in.c_str(), out.c_str(), 4000000, 1.23456e-4, 120.0, o)));
        return test::readIq(out);
    };
    const std::vector<short2> plain = shifted(1);
    const std::vector<short2> all = shifted(0);
    ASSERT_EQ(plain.size(), input.size());
    ASSERT_EQ(all.size(), input.size());
    EXPECT_EQ(std::memcmp(plain.data(), all.data(), plain.size() * sizeof(short2)), 0);

    std::vector<short2> expected;
    for (int64_t t = 0; t < static_cast<int64_t>(input.size()); t += kBlock) {
        const auto n = static_cast<size_t>(std::min<int64_t>(kBlock, static_cast<int64_t>(input.size()) - t));
        std::vector<double2> block(n);
        for (size_t j = 0; j < n; ++j) block[j] = {double(input[size_t(t) + j].x), double(input[size_t(t) + j].y)};
        for (const double2& s : test::referenceStage(22, 4000000, 1.23456e-4, 120.0, block, t))
            expected.push_back({test::referenceStored(s.x), test::referenceStored(s.y)});
    }
    const test::Agreement r = test::compareRecords(plain, expected);
    EXPECT_LE(r.beyondOne * 10000, r.total) << r.beyondOne << " of " << r.total;
}

// Three bands into one, two blocks of 2^21 input samples: the same bytes for
// every thread count and within 1 of the straightforward merge.
TEST(GeneratorReference, MergeForEveryThreadCountAndAgainstTheStraightforwardMerge) {
    test::TempDir dir;
    const int64_t samples = (int64_t{1} << 21) + 1000;
    const std::vector<int64_t> centres{-1500000, 0, 1500000};
    std::vector<std::vector<short2>> inputs(3);
    std::vector<std::string> paths;
    std::mt19937 g(8);
    for (size_t k = 0; k < 3; ++k) {
        inputs[k].resize(static_cast<size_t>(samples));
        for (auto& s : inputs[k])
            s = {static_cast<int16_t>(static_cast<int>(g() % 4001) - 2000), static_cast<int16_t>(static_cast<int>(g() % 4001) - 2000)};
        paths.push_back(dir.file(std::to_string(k) + ".in"));
        test::writeIq(paths.back(), inputs[k]);
    }
    auto merged = [&](int threads) {
        JobOptions o;
        o.threads = threads;
        std::vector<MergeInput> in;
        for (size_t k = 0; k < 3; ++k) in.push_back({paths[k].c_str(), centres[k]});
        const std::string out = dir.file(std::to_string(threads + 1) + ".out");
        EXPECT_EQ(mergeResultOf(mergeBands(MergeEngine::Fft, 1000000, in, 4000000, out.c_str(), o)), MergeOk);
        return test::readIq(out);
    };
    const std::vector<short2> plain = merged(1), all = merged(0);
    ASSERT_EQ(plain.size(), static_cast<size_t>(4 * samples));
    ASSERT_EQ(all.size(), plain.size());
    EXPECT_EQ(std::memcmp(plain.data(), all.data(), plain.size() * sizeof(short2)), 0);
    const test::Agreement r = test::compareRecords(plain, test::referenceMerge(inputs, centres, 1000000, 4000000));
    EXPECT_LE(r.beyondOne * 10000, r.total) << r.beyondOne << " of " << r.total;
}

// Noise recordings: the streams drawn ahead of the workers on any number
// of threads, the bytes of the plain loop; sizes around the blocks of work
// (65536 samples) and the progress chunks (2^20), odd ones ending on half a pair.
TEST(GeneratorReference, NoiseForEveryThreadCount) {
    test::TempDir dir;
    auto noise = [&](int64_t samples, int threads) {
        SeededSource seeds(4);
        JobOptions o;
        o.seeds = &seeds;
        o.threads = threads;
        const std::string out = dir.file(std::to_string(threads) + ".n");
        EXPECT_TRUE(bool(generateNoise(out.c_str(), samples, 1000, 700, o))) << samples << " on " << threads;
        return test::readBytes(out);
    };
    for (const int64_t samples : {int64_t{0}, int64_t{1}, int64_t{7}, int64_t{65536}, int64_t{65537},
                                  int64_t{3 * 65536 + 1}, int64_t{(1 << 20) + 2 * 65536 + 3}}) {
        const std::string plain = noise(samples, 1);
        ASSERT_EQ(plain.size(), static_cast<size_t>(4 * samples));
        for (const int threads : {0, 2, 3, 4, 5, 15})
            EXPECT_TRUE(noise(samples, threads) == plain) << samples << " samples on " << threads << " threads";
    }

    // The threaded file against the draws one by one.
    const int64_t n = 3 * 65536 + 1;
    const std::string bytes = noise(n, 15);
    std::vector<short2> s(static_cast<size_t>(n));
    std::memcpy(s.data(), bytes.data(), bytes.size());
    SeededSource seeds(4);
    Mt19937 gx(seeds.next()), gy(seeds.next());
    NormalSource nx(0, 700), ny(0, 700);
    int64_t mismatches = 0;
    for (const short2& r : s) {
        mismatches += r.x != toStored(nx.draw(gx));
        mismatches += r.y != toStored(ny.draw(gy));
    }
    EXPECT_EQ(mismatches, 0);
}

// Progress, a stop and a full disk on any number of threads: the calls of
// the plain loop, the same statuses, the output left empty.
TEST(GeneratorReference, NoiseStopsAlikeOnEveryThreadCount) {
    test::TempDir dir;
    const std::string p = dir.file("n.iq");
    const int64_t n = 2 * (int64_t{1} << 20) + 70001;
    using Calls = std::vector<std::pair<int64_t, int64_t>>;
    auto run = [&](int threads, int stopAt, Calls& calls) {
        SeededSource seeds(9);
        JobOptions o;
        o.seeds = &seeds;
        o.threads = threads;
        o.progress = [&](int64_t done, int64_t total) {
            calls.emplace_back(done, total);
            return static_cast<int>(calls.size()) != stopAt;
        };
        return generateNoise(p.c_str(), n, 1000, 100, o);
    };
    const Calls expected{{1 << 20, n}, {2 << 20, n}, {n, n}};
    for (const int threads : {1, 2, 3, 15}) {
        Calls calls;
        EXPECT_TRUE(bool(run(threads, 0, calls))) << threads;
        EXPECT_EQ(calls, expected) << threads;
        EXPECT_EQ(test::sizeOf(p), 4 * n) << threads;
        for (const int stopAt : {1, 3}) {
            calls.clear();
            EXPECT_EQ(run(threads, stopAt, calls).code(), Status::Code::Interrupted) << threads;
            EXPECT_EQ(static_cast<int>(calls.size()), stopAt) << threads;
            EXPECT_EQ(test::sizeOf(p), 0) << threads;
        }
        SeededSource seeds(9);
        JobOptions o;
        o.seeds = &seeds;
        o.threads = threads;
        EXPECT_EQ(generateNoise("/dev/full", n, 1000, 100, o).code(), Status::Code::FileError) << threads;
    }
}
