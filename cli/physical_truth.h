// The ground truth of two recordings of one physical-scenario run
// (corvane:truth in each record), as what B carries relative to A for every
// emitter at the middle instant.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::cli {

struct EmitterTruth {
    int emitter = 0;
    std::string name;
    double tdoaSeconds = 0.0;  // tdoa_s(B) - tdoa_s(A): at one true receive time
    double tdoaRate = 0.0;
    double fdoaHz = 0.0;
    // What a correlator finds at A's middle sample: B receives what A does
    // at t a lag L later, L = tau_B(t + L) - tau_A(t), so
    // L = tdoa / (1 - delay_rate(B)), and B's frequency there is
    // higher by frequency_rate(B) L.
    double lagSeconds = 0.0;
    double lagOffsetHz = 0.0;
    std::optional<std::pair<double, double>> bandB;  // B's occupied band, Hz in its baseband
};

struct PhysicalTruth {
    std::string basis;
    std::vector<EmitterTruth> emitters;
};

// nullopt unless both records carry corvane:truth of one run (the same
// corvane:job); throws UsageError naming the file and field of a malformed one.
std::optional<PhysicalTruth> physicalTruthOf(const std::optional<nlohmann::json>& metaA,
                                             const std::optional<nlohmann::json>& metaB,
                                             const std::string& metaPathA, const std::string& metaPathB);

}  // namespace corvane::cli
