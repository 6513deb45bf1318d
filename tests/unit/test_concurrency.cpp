// Every export from 8 threads at once, each thread on its own output files
// and all of them reading the same inputs: each output must be
// byte-identical to the same call made alone. Run under ThreadSanitizer in
// CI, where a data race fails the test even when the bytes come out right.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "corvane_ext.h"
#include "export_fixtures.h"
#include "merge_helpers.h"
#include "support/iq_io.h"
#include "support/temp_dir.h"

using namespace corvane;
using namespace corvane::test;

namespace {

constexpr int kThreads = 8;
constexpr int64_t kRate = 1000000;
constexpr int32_t kMs = 10;  // 10000 samples per generated file

// One call of one export, writing its outputs into a folder. Seeded calls
// take a seed; the others are deterministic and ignore it.
struct Job {
    std::string name;
    bool seeded;
    std::vector<std::string> outputs;
    std::function<void(const std::vector<std::string>& out, const std::string& in, uint32_t seed)> run;
};

std::vector<Job> jobs() {
    static const double offsets[4] = {150, -250, 75, -75};
    auto in = [](const std::string& dir, int k) { return dir + "/in" + std::to_string(k) + ".iq"; };
    std::vector<Job> j = {
        {"genNoizesSeeded", true, {"noise"},
         [](auto& o, auto&, uint32_t s) { genNoizesSeeded(o[0].c_str(), kRate, kMs, 3000, s); }},
        {"genSatSignalSeeded", true, {"s1", "s2"},
         [](auto& o, auto&, uint32_t s) {
             double d;
             genSatSignalSeeded(kSat1, kSat2, kStation1, kStation2, kEmitter, kRate, kMs, o[0].c_str(), o[1].c_str(),
                                &d, s);
         }},
        {"genSatSignalsSeeded", true, {"t1", "t2", "t3"},
         [](auto& o, auto&, uint32_t s) {
             double d[2];
             genSatSignalsSeeded(kSat1, kSat2, kSat3, kStation1, kStation2, kStation3, kEmitter, kRate, kMs, 20,
                                 offsets, o[0].c_str(), o[1].c_str(), o[2].c_str(), d, s);
         }},
        {"genSatSignalsWithRefSeeded", true, {"m1", "m2", "m3", "r1", "r2", "r3"},
         [](auto& o, auto&, uint32_t s) {
             double d[4];
             genSatSignalsWithRefSeeded(kSat1, kSat2, kSat3, kStation1, kStation2, kStation3, kEmitter, kRefEmitter,
                                        kRate, kRate / 2, kMs, 20, offsets, o[0].c_str(), o[1].c_str(), o[2].c_str(),
                                        o[3].c_str(), o[4].c_str(), o[5].c_str(), d, s);
         }},
        {"genSignalsWithDtDfSeeded", true, {"p1", "p2"},
         [](auto& o, auto&, uint32_t s) {
             genSignalsWithDtDfSeeded(o[0].c_str(), o[1].c_str(), kRate, kMs, 3.3e-6, 420, 5, 15, s);
         }},
        {"genSignalWithDtDf", false, {"shifted"},
         [in](auto& o, auto& dir, uint32_t) { genSignalWithDtDf(in(dir, 1).c_str(), o[0].c_str(), kRate, 2.5e-6, -300); }},
    };
    // The merges at the rates the bad-input table uses, on the shared inputs.
    for (Export e : {Export::Two, Export::Ex, Export::MN, Export::M}) {
        j.push_back({exportName(e), false, {"merged"}, [in, e](auto& o, auto& dir, uint32_t) {
                         const std::string a = in(dir, 1), b = in(dir, 2), c = in(dir, 3);
                         const char* paths[3] = {a.c_str(), b.c_str(), c.c_str()};
                         const bool grid = e == Export::M;
                         const int64_t centres[3] = {grid ? -1000000 : -1500000, 0, grid ? 1000000 : 1500000};
                         const int64_t inputRate = grid ? 612500 : 1000000;
                         const int64_t outputRate = grid ? 3062500 : e == Export::MN ? 5000000 : 4000000;
                         EXPECT_EQ(callExport(e, inputRate, paths, centres, outputRate, o[0].c_str()), MergeOk);
                     }});
    }
    return j;
}

std::vector<std::string> outputPaths(const Job& job, const std::string& dir) {
    std::vector<std::string> p;
    for (const auto& o : job.outputs) p.push_back(dir + "/" + job.name + "-" + o + ".iq");
    return p;
}

uint32_t seedOf(int thread) { return 1000u + 17u * uint32_t(thread); }

TEST(Concurrency, EveryExportFromEightThreadsMatchesItsCallAlone) {
    TempDir dir;
    const std::string inputs = dir.file("inputs");
    std::filesystem::create_directory(inputs);
    for (int k = 1; k <= 3; ++k)
        writeIq(inputs + "/in" + std::to_string(k) + ".iq",
                tones(25000, 100000, {{4000.0 + 500 * k, 1000 * k}, {900.0, -333 * k}}));
    const std::vector<Job> all = jobs();

    // Alone: every seeded call once per thread's seed, the others once.
    std::map<std::string, std::string> alone;  // output path relative to its folder -> bytes
    for (const Job& job : all)
        for (int t = 0; t < (job.seeded ? kThreads : 1); ++t) {
            const std::string folder = dir.file("alone-" + std::to_string(t));
            std::filesystem::create_directories(folder);
            const auto out = outputPaths(job, folder);
            job.run(out, inputs, seedOf(t));
            for (size_t k = 0; k < out.size(); ++k) {
                const std::string key = (job.seeded ? std::to_string(t) + "/" : "") + job.name + job.outputs[k];
                alone[key] = readBytes(out[k]);
                ASSERT_FALSE(alone[key].empty()) << key;
            }
        }

    // Together: each thread runs every job, starting at its own place in the
    // list so that different exports overlap as well as equal ones.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string folder = dir.file("together-" + std::to_string(t));
            std::filesystem::create_directories(folder);
            start.arrive_and_wait();
            for (size_t i = 0; i < all.size(); ++i) {
                const Job& job = all[(i + size_t(t)) % all.size()];
                job.run(outputPaths(job, folder), inputs, seedOf(t));
            }
        });
    for (auto& th : threads) th.join();

    int compared = 0;
    for (int t = 0; t < kThreads; ++t)
        for (const Job& job : all) {
            const auto out = outputPaths(job, dir.file("together-" + std::to_string(t)));
            for (size_t k = 0; k < out.size(); ++k) {
                const std::string key = (job.seeded ? std::to_string(t) + "/" : "") + job.name + job.outputs[k];
                EXPECT_TRUE(readBytes(out[k]) == alone[key]) << "thread " << t << ": " << job.name << " " << job.outputs[k];
                ++compared;
            }
        }
    EXPECT_EQ(compared, kThreads * 19);
}

}  // namespace
