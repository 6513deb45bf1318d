// The command's argument rules, for hosts (the Python package) that want the
// same refusals without a second copy of them.
#include <algorithm>
#include <cstring>
#include <string>

#include "api/export_guard.h"
#include "corvane_ext.h"
#include "geometry/position_rules.h"

using namespace corvane;

namespace {

int32_t answer(const std::string& problem, char* message, int32_t size) {
    if (problem.empty()) return 0;
    if (message != nullptr && size > 0) {
        const size_t n = std::min(problem.size(), static_cast<size_t>(size) - 1);
        std::memcpy(message, problem.data(), n);
        message[n] = '\0';
    }
    return 1;
}

// One position through one rule; a failure to check is -1, never a throw.
template <class Position, class Rule>
int32_t checkPosition(const double* position, char* message, int32_t size, Rule rule) {
    return guarded(
        [&] {
            if (position == nullptr) return answer("no position given", message, size);
            return answer(rule(Position{position[0], position[1], position[2]}), message, size);
        },
        int32_t{-1});
}

}  // namespace

extern "C" {

int32_t corvaneCheckGeodetic(const double* position, char* message, int32_t size) {
    return checkPosition<GeoPosition>(position, message, size, geodeticProblem);
}

int32_t corvaneCheckSatellite(const double* position, char* message, int32_t size) {
    return checkPosition<EcefPosition>(position, message, size, satelliteProblem);
}

}  // extern "C"
