/*
 * Digests a job's scenario and seed for matching on a re-run, and describes the build and wisdom
 * recorded beside that digest.
 */
#include "campaign/fingerprint.h"

#include <cstdlib>

#include "campaign/sha256.h"
#include "errors.h"
#include "kernels/kernels.h"

namespace corvane::cli {

using nlohmann::json;

std::string jobFingerprint(const json& scenario, uint32_t seed) {
    // nlohmann's objects are ordered maps: dump() is already canonical.
    const json whole = {{"output_version", kOutputVersion}, {"scenario", scenario}, {"seed", seed}};
    // Invalid UTF-8 is replaced, where the default handler would throw.
    return sha256Hex(whole.dump(-1, ' ', false, json::error_handler_t::replace));
}

const json& buildRecord() {
    // Built once, on the first call, even with several workers; later changes to the environment
    // or file go unseen.
    static const json record = [] {
        json wisdom = nullptr;
        if (const char* path = std::getenv("CORVANE_FFTW_WISDOM"); path && *path) {
            try {
                wisdom = digestFile(path).sha256;
            } catch (const JobFailure&) {
                wisdom = "unreadable";
            }
        }
        return json{{"kernels", kernels::table().name}, {"fftw_wisdom", wisdom}};
    }();
    return record;
}

}  // namespace corvane::cli
