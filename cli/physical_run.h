// Running a physical scenario for the command: its geometry checked (one
// message naming the key), the receivers' files written with their ground
// truth in corvane:truth, and the TDOA/FDOA table printed.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "job_runner.h"
#include "physical_file.h"
#include "scenario/scenario_geometry.h"

namespace corvane::cli {

// The geometry, or UsageError naming `where` and the key; also refuses
// bands that do not fit the recording.
ScenarioGeometry physicalGeometry(const PhysicalFile& f, const std::string& where);

// Receiver k's SigMF record: core:datetime of its first sample by its own
// clock, core:frequency f_rx, the Earth, corvane:truth, an annotation per emitter.
nlohmann::json receiverRecord(const PhysicalFile& f, const corvane::ScenarioTruth& truth, size_t k, const std::string& dataPath,
                              const std::string& referenceRecord, uint32_t seed, const std::string& runId);

// The table the command prints: per emitter and receiver, TDOA and FDOA
// against receiver 1 at the middle instant, geometric and as recorded.
void printTruthTable(const PhysicalFile& f, const corvane::ScenarioTruth& truth);

// Writes the files into outDir (the seed given or drawn) and prints the
// table; returns the first receiver's record ("" without SigMF records).
std::string runPhysicalScenario(const PhysicalFile& f, const std::string& outDir, const std::string& where,
                         const CommonOptions& common);

}  // namespace corvane::cli
