// Sequential sample sources for the cross-ambiguity estimator: a recording
// is read in passes from its start, never held whole.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/status.h"
#include "samples/iq_file.h"
#include "core/sample_types.h"
#include "samples/sample_formats.h"

namespace corvane::verify {

class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual int64_t size() const = 0;  // samples
    virtual Status restart() = 0;      // the next read starts at sample 0
    // Up to `max` samples in order; `got` is 0 at the end.
    virtual Status read(double2* out, int64_t max, int64_t& got) = 0;
};

class ArraySource final : public SampleSource {
public:
    explicit ArraySource(std::span<const double2> samples) : samples_(samples) {}
    int64_t size() const override { return static_cast<int64_t>(samples_.size()); }
    Status restart() override;
    Status read(double2* out, int64_t max, int64_t& got) override;

private:
    std::span<const double2> samples_;
    int64_t next_ = 0;
};

// A recording in one of the stored formats (complex int16 unless told);
// its size is taken when it is opened. A NaN or an infinity (cf32_le) is
// refused as bad input: one would make every correlation a non-number and
// pass for "no common signal".
class IqFileSource final : public SampleSource {
public:
    Status open(const char* path, SampleFormat format = SampleFormat::Ci16Le);
    int64_t size() const override { return size_; }
    Status restart() override;
    Status read(double2* out, int64_t max, int64_t& got) override;

private:
    std::string path_;
    IqReader reader_;
    int64_t size_ = 0;
    SampleFormat format_ = SampleFormat::Ci16Le;
    std::vector<char> staging_;  // [kStagingRecords records of the format]
};

// Windows [start, start + length) of a source, asked for with starts that
// never decrease; samples before 0 or past the end read as 0. Each sample
// is read from the source once per pass.
class WindowReader {
public:
    WindowReader(SampleSource& source, int64_t length);
    Status restart();
    Status window(int64_t start, double2* out);

private:
    SampleSource& source_;
    int64_t length_;
    std::vector<double2> buffer_;  // samples [bufferStart_, delivered_)
    int64_t bufferStart_ = 0;
    int64_t delivered_ = 0;  // samples the source has given this pass
    bool ended_ = false;
};

}  // namespace corvane::verify
