/*
 * Feeds samples in order from an array or a stored file and cuts them into windows. Both sources
 * keep their own read position, which restart puts back to the start; a file has to be opened
 * first. WindowReader pulls from either one through SampleSource and holds the overlap of
 * successive windows in a buffer twice the window's length.
 */
#include "verify/sample_source.h"

#include <algorithm>
#include <string>
#include <cstring>


namespace corvane::verify {

namespace {
constexpr int64_t kStagingRecords = int64_t{1} << 16;
}

Status ArraySource::restart() {
    next_ = 0;
    return Status::ok();
}

Status ArraySource::read(double2* out, int64_t max, int64_t& got) {
    // With 10 samples, next_ at 8 and max 5, got becomes 2, then 0 on the following call; a
    // negative max counts as 0.
    got = std::clamp<int64_t>(size() - next_, 0, std::max<int64_t>(max, 0));
    std::copy_n(samples_.data() + next_, got, out);
    next_ += got;
    return Status::ok();
}

Status IqFileSource::open(const char* path, SampleFormat format) {
    if (Status s = reader_.open(path, format); !s) return s;
    path_ = path;
    format_ = format;
    auto count = sampleCountOfPath(path, format);
    if (!count) return Status::file("cannot read the size of '" + path_ + "'");
    size_ = *count;
    staging_.resize(static_cast<size_t>(kStagingRecords * bytesPerSample(format)));
    return Status::ok();
}

Status IqFileSource::restart() {
    // Reopening is the rewind; size_ and staging_ stay as open left them.
    return reader_.open(path_.c_str(), format_);
}

Status IqFileSource::read(double2* out, int64_t max, int64_t& got) {
    got = 0;
    while (got < max) {
        int64_t n = 0;
        if (Status s = reader_.readStored(staging_.data(), std::min(kStagingRecords, max - got), n); !s) return s;
        if (n == 0) break;
        fromFormat(format_, staging_.data(), out + got, n);
        got += n;
    }
    return Status::ok();
}

WindowReader::WindowReader(SampleSource& source, int64_t length)
    : source_(source), length_(length), buffer_(static_cast<size_t>(2 * length)) {}

Status WindowReader::restart() {
    bufferStart_ = delivered_ = 0;
    ended_ = false;
    return source_.restart();
}

Status WindowReader::window(int64_t start, double2* out) {
    const int64_t capacity = static_cast<int64_t>(buffer_.size());
    const int64_t end = start + length_;
    // Length 4, delivered_ 4 and start 20: nothing is kept, so reads of 8, 8 and 4 cross the gap
    // and leave samples 20 to 23 in the buffer.
    while (!ended_ && delivered_ < end) {
        // Keep only what this and later windows can still use.
        const int64_t keep = std::clamp<int64_t>(delivered_ - start, 0, delivered_ - bufferStart_);
        if (keep < delivered_ - bufferStart_) {
            std::memmove(buffer_.data(), buffer_.data() + (delivered_ - bufferStart_ - keep),
                         static_cast<size_t>(keep) * sizeof(double2));
            bufferStart_ = delivered_ - keep;
        }
        int64_t got = 0;
        // As delivered_ is below end here, keep is less than length_, so room is never 0 and a got
        // of 0 means the source has ended.
        const int64_t room = capacity - keep;
        if (Status s = source_.read(buffer_.data() + keep, std::min(room, end - delivered_), got); !s) return s;
        if (got == 0) ended_ = true;
        delivered_ += got;
    }
    for (int64_t i = 0; i < length_; ++i) {
        const int64_t idx = start + i;
        out[i] = idx >= bufferStart_ && idx < delivered_ ? buffer_[static_cast<size_t>(idx - bufferStart_)]
                                                         : double2{0.0, 0.0};
    }
    return Status::ok();
}

}  // namespace corvane::verify
