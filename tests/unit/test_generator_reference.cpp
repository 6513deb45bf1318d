// Seeded generator files against the straightforward chain of
// support/reference_chain: within 1 per component on all but a few samples
// in 10^4, the symbol and seed streams followed exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "corvane_ext.h"
#include "dsp/random.h"
#include "generators/generators.h"
#include "generators/noise.h"
#include "merge/merge.h"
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
        const double offsets[2] = {120.0, -75.5};
        std::string names[3];
        const char* files[3];
        for (int k = 0; k < 3; ++k) {
            names[k] = dir.file(std::to_string(threads) + "c" + std::to_string(k));
            files[k] = names[k].c_str();
        }
        double delays[2];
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
        EXPECT_EQ(mergeBands(MergeEngine::Fft, 1000000, in, 4000000, out.c_str(), o).code, MergeOk);
        return test::readIq(out);
    };
    const std::vector<short2> plain = merged(1), all = merged(0);
    ASSERT_EQ(plain.size(), static_cast<size_t>(4 * samples));
    ASSERT_EQ(all.size(), plain.size());
    EXPECT_EQ(std::memcmp(plain.data(), all.data(), plain.size() * sizeof(short2)), 0);
    const test::Agreement r = test::compareRecords(plain, test::referenceMerge(inputs, centres, 1000000, 4000000));
    EXPECT_LE(r.beyondOne * 10000, r.total) << r.beyondOne << " of " << r.total;
}

// Noise recordings: the two streams on two threads or one, the same bytes.
TEST(GeneratorReference, NoiseForEveryThreadCount) {
    test::TempDir dir;
    auto noise = [&](int threads) {
        SeededSource seeds(4);
        JobOptions o;
        o.seeds = &seeds;
        o.threads = threads;
        const std::string out = dir.file(std::to_string(threads + 1) + ".n");
        EXPECT_TRUE(bool(generateNoise(out.c_str(), 3000000, 1000, 700, o)));
        return test::readBytes(out);
    };
    const std::string plain = noise(1);
    EXPECT_EQ(plain.size(), 12000000u);
    EXPECT_TRUE(noise(0) == plain);
    EXPECT_TRUE(noise(2) == plain);
}
