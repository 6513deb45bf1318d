// FirStream::pushImpulses against push() of the expanded impulse train: the
// same samples bit for bit, however the train is cut into pushes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "dsp/fir_stream.h"
#include "dsp/symbols.h"

using namespace corvane;

namespace {

struct Collected {
    std::vector<double2> samples;
    std::vector<int32_t> calls;  // count of each sink call
};

BlockSink collector(Collected& c) {
    return [&c](double2* s, int32_t n) {
        c.samples.insert(c.samples.end(), s, s + n);
        c.calls.push_back(n);
    };
}

}  // namespace

TEST(FirImpulses, SameBitsAsThePlainFilterOnTheExpandedTrain) {
    std::mt19937 g(9);
    std::uniform_real_distribution<double> u(-500, 500);
    int32_t pulseTaps = 0;
    const std::vector<double> pulse = designPulse(kRollOff, pulseTaps);
    std::vector<double> odd(30);
    for (double& t : odd) t = u(g) / 500;
    const struct {
        const std::vector<double>* taps;
        int32_t stride, capacity;
        std::vector<int32_t> pushes;  // impulses per push
    } cases[] = {
        {&pulse, 4, 1024, {256, 256, 100}},  // the generators' case, a short last block
        {&pulse, 4, 64, {3, 1, 40, 2, 16}},  // pushes shorter than the history, and longer than the buffer
        {&pulse, 1, 50, {7, 60, 1}},         // stride 1 is no train at all
        {&odd, 3, 90, {5, 30, 9}},
        {&odd, 7, 21, {1, 1, 1, 10}},
        {&pulse, 4, 16, {0, 4, 0, 8}},
    };
    for (const auto& c : cases) {
        const auto L = static_cast<int32_t>(c.taps->size());
        Collected sparse, dense;
        FirStream a(c.taps->data(), L, c.capacity, collector(sparse));
        FirStream b(c.taps->data(), L, c.capacity, collector(dense));
        for (int32_t m : c.pushes) {
            std::vector<double> re(static_cast<size_t>(m)), im(static_cast<size_t>(m));
            for (int32_t i = 0; i < m; ++i) re[static_cast<size_t>(i)] = u(g), im[static_cast<size_t>(i)] = u(g);
            std::vector<double2> train(static_cast<size_t>(m * c.stride), double2{0, 0});
            for (int32_t i = 0; i < m; ++i) train[static_cast<size_t>(i * c.stride)] = {re[static_cast<size_t>(i)], im[static_cast<size_t>(i)]};
            a.pushImpulses(re.data(), im.data(), m, c.stride);
            b.push(train.data(), m * c.stride);
        }
        a.finish();
        b.finish();
        ASSERT_EQ(sparse.calls, dense.calls) << "stride " << c.stride;
        ASSERT_EQ(sparse.samples.size(), dense.samples.size());
        EXPECT_EQ(std::memcmp(sparse.samples.data(), dense.samples.data(), sparse.samples.size() * sizeof(double2)), 0)
            << "stride " << c.stride << " taps " << L;
    }
}
