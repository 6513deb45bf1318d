// What a job's bytes follow from, as one digest a manifest line carries, so
// that a re-run keeps a job only when nothing that made it has changed.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::cli {

// Raised only when the bytes a given scenario and seed produce change (a
// generator or the file format), not at every release: a campaign made by
// an older command is then kept while it still would come out the same.
inline constexpr int kOutputVersion = 2;  // 2: physical copies made at their instants

// SHA-256 of the canonical JSON (keys sorted, no spaces, numbers as parsed)
// of {"output_version", "scenario", "seed"}: the job's whole scenario, so a
// key the scenario grows later is covered without further work.
std::string jobFingerprint(const nlohmann::json& scenario, uint32_t seed);

// What can move a sample by one unit between machines without changing the
// job: the kernel build and the FFTW wisdom (SHA-256 of the file, or null).
// Recorded beside the fingerprint, never part of the match.
const nlohmann::json& buildRecord();

}  // namespace corvane::cli
