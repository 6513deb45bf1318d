// Recordings in a stored format other than the library's ci16_le. The jobs
// store their outputs in the chosen format directly, from the unquantised
// working values (the plan tells every job it runs), and read an input in
// its own format at its own precision.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "job_runner.h"
#include "outputs.h"
#include "samples/sample_formats.h"

namespace corvane::cli {

// --format ci16_le|cf32_le|ci8, checked as it is parsed; "" (not given) is ci16_le.
void addFormatOption(CLI::App& command, std::string& formatText);
SampleFormat storedFormat(const std::string& formatText);

// --level DBFS: the RMS the loudest output is to have, in dBFS of its format.
void addLevelOption(CLI::App& command, std::string& levelText);
// The level a job of known power is stored at: --level when given, else
// kCi8Level for ci8 (whose 256 levels the library's own level would leave
// mostly unused), else none (the library's level, factor 1).
inline constexpr double kCi8Level = -12.0;
std::optional<double> storedLevel(const std::string& levelText, SampleFormat format);
// The factor on working values that puts a mean power of workingPower
// (|x|^2, int16 scale) at levelDbfs of the format's full scale.
double scaleForLevel(SampleFormat format, double levelDbfs, double workingPower);

// The outputs of a plan in one stored format.
class FormatStage {
public:
    // After plan.begin(): the jobs run under the plan store in `format`,
    // at `levelDbfs` for a job whose louder file has a mean power of
    // workingPower (none: the library's level). Components saturated are
    // counted in the integer formats, unless the storage is the plain
    // ci16_le one.
    FormatStage(OutputPlan& plan, SampleFormat format, std::optional<double> levelDbfs = std::nullopt,
                double workingPower = 0.0);
    SampleFormat format() const { return format_; }
    // Where the job writes output i.
    const char* path(size_t i) const { return plan_.cpath(i); }
    // Records the format as each output's core:datatype (and a level with
    // the scale it took) and warns of saturated components.
    void store(OutputPlan& plan);

private:
    OutputPlan& plan_;
    SampleFormat format_;
    std::optional<double> level_;
    double scale_;
    std::atomic<int64_t> saturated_{0};
};

// Stores the stage's outputs, then finishes them as finishOutputs does.
void finishOutputs(OutputPlan& plan, FormatStage& stage);

}  // namespace corvane::cli
