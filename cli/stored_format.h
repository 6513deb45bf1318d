// Recordings in a stored format other than the library's ci16_le. The jobs
// write ci16_le; for another format each output is first written as a
// scratch ci16_le file beside it and then converted into the output, and an
// input in another format is converted into a scratch ci16_le copy the job
// reads. The int16 scale is the working scale either way, so converting a
// file this command wrote is exact (ci8 keeps the top byte of each value).
#pragma once

#include <cstdint>
#include <memory>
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

// A file the command removes again, beside `beside` so that it lands on the
// same file system (see createScratch). While one exists, Ctrl-C and
// SIGTERM stop the job instead of ending the command, so that it goes.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& beside);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }

private:
    KeepFilesTidy tidy_;  // first made, last gone
    std::string path_;
    int lock_ = -1;
};

// Every sample of `from` (stored as `fromFormat`) into `to`, created or
// truncated, stored as `toFormat`; a trailing partial record is dropped.
// Throws UsageError naming `from` for a sample that is not a finite number,
// JobFailure, or Interrupted on Ctrl-C.
void convertRecording(const std::string& from, SampleFormat fromFormat, const std::string& to, SampleFormat toFormat);

// The outputs of a plan in one stored format.
class FormatStage {
public:
    // After plan.begin(): scratch files for a format other than ci16_le.
    FormatStage(const OutputPlan& plan, SampleFormat format);
    SampleFormat format() const { return format_; }
    // Where the job writes output i.
    const char* path(size_t i) const;
    // Converts the scratch files into the outputs and records the format as
    // each output's core:datatype.
    void store(OutputPlan& plan);

private:
    const OutputPlan& plan_;
    SampleFormat format_;
    std::vector<std::unique_ptr<ScratchFile>> scratch_;  // empty for ci16_le
};

// Stores the stage's outputs, then finishes them as finishOutputs does.
void finishOutputs(OutputPlan& plan, FormatStage& stage);

// An input as the job reads it: the file itself when it is ci16_le, else a
// scratch ci16_le copy made beside `scratchBeside`.
class InputCopy {
public:
    InputCopy(const std::string& input, SampleFormat format, const std::string& scratchBeside);
    const char* path() const { return scratch_ ? scratch_->path().c_str() : input_.c_str(); }

private:
    std::string input_;
    std::unique_ptr<ScratchFile> scratch_;
};

}  // namespace corvane::cli
