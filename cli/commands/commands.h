// One subcommand per file; main() adds each to the application.
#pragma once

#include <CLI/CLI.hpp>

namespace corvane::cli {

void addScenarioCommand(CLI::App& app);
void addPairCommand(CLI::App& app);
void addShiftCommand(CLI::App& app);
void addNoiseCommand(CLI::App& app);
void addMergeCommand(CLI::App& app);
void addInfoCommand(CLI::App& app);
void addVerifyCommand(CLI::App& app);
void addCampaignCommand(CLI::App& app);

}  // namespace corvane::cli
