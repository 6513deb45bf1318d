// Seeded generator files against the straightforward chain of
// support/reference_chain: within 1 per component on all but a few samples
// in 10^4, the symbol and seed streams followed exactly.
#include <gtest/gtest.h>

#include "corvane_ext.h"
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
