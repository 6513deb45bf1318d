// IQ files and the output policy every writer of the library shares.
//
// Outputs of one call are opened together before any is truncated; two
// outputs naming one file, or an output naming an input, are refused; the
// first failed write or close stops the call and leaves every output empty,
// so that no short file passes for a complete one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/status.h"
#include "core/sample_types.h"
#include "core/storage.h"

namespace corvane {

struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};

// True when the path exists and names a regular file (symlinks followed).
// Opens and creates nothing.
bool isRegularFile(const char* path);

// Size in bytes of the path, from the file system; nullopt if it cannot be read.
std::optional<int64_t> fileSize(const char* path);

// floor(size / 4), or nullopt when the size cannot be read.
std::optional<int64_t> sampleCountOfPath(const char* path);

// Refuses paths of which two name one regular file (same device and inode)
// or, not existing yet, one location. Null paths are refused too.
Status refuseAliasedPaths(std::span<const char* const> paths);

// Reads whole records of the recording's stored format (4-byte ci16_le
// unless told); trailing bytes that do not make a record are never
// delivered.
class IqReader {
public:
    IqReader() = default;
    ~IqReader();
    IqReader(const IqReader&) = delete;
    IqReader& operator=(const IqReader&) = delete;

    Status open(const char* path, SampleFormat format = SampleFormat::Ci16Le);
    SampleFormat format() const { return format_; }
    // Up to maxRecords records of the reader's format into buf, as stored
    // (fromFormat() makes them working samples); `got` is 0 at the end. A
    // cf32_le sample that is not a finite number is refused as bad input
    // naming the file and the sample: it would enter a job as a value that
    // nobody recorded and spread over a whole transform block.
    Status readStored(void* buf, int64_t maxRecords, int64_t& got);
    // Reads up to maxRecords 4-byte records into buf, whatever the format
    // given to open(); `got` is 0 at the end of the file.
    Status read(short2* buf, int64_t maxRecords, int64_t& got) { return readRecords(buf, maxRecords, kBytesPerSample, got); }
    // The same for records of recordBytes bytes, unchecked (counting what
    // readStored() would refuse, say).
    Status readRecords(void* buf, int64_t maxRecords, int64_t recordBytes, int64_t& got);
    FileIdentity identity() const { return identity_; }
    void close();

private:
    int fd_ = -1;
    std::string path_;
    FileIdentity identity_{};
    SampleFormat format_ = SampleFormat::Ci16Le;
    int64_t delivered_ = 0;  // records readStored gave since the open
};

class OutputSet {
public:
    OutputSet() = default;
    ~OutputSet();  // an output set never closed is abandoned: outputs left empty
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // Opens every path (all or nothing) and then truncates them. Refuses
    // paths that name one file twice, or a file among `inputs`. On failure,
    // files this call created are removed and existing files are untouched.
    Status open(std::span<const char* const> paths, std::span<const FileIdentity> inputs = {});

    // Appends n records to output `index` at its end. After a failure every
    // output is already truncated and further appends fail at once. Threads
    // may append to different outputs at the same time; an append racing
    // the failure may still land, so a caller that stops on failure abandons
    // the set once its threads are done.
    Status append(size_t index, const short2* records, int64_t n) { return appendBytes(index, records, n * kBytesPerSample); }
    // The same for `bytes` bytes of records of any stored format.
    Status appendBytes(size_t index, const void* records, int64_t bytes);
    // The same at byte `offset` of output `index`, which must be a regular
    // file, so that threads may write the parts of one output in any order.
    Status writeBytesAt(size_t index, int64_t offset, const void* records, int64_t bytes);
    // Every output is a regular file (none a pipe or a device).
    bool allRegular() const;

    // Asks the disk to start writing each output's new records right after
    // each append, without waiting: for a caller that syncs the files once
    // the job is done, so that the sync finds little left.
    void setWriteBehind(bool on) { writeBehind_ = on; }

    // Closes every output; a failure now or earlier leaves them all empty.
    Status close();

    // Stops without completing: every output truncated to zero and closed.
    void abandon();

    size_t size() const { return files_.size(); }

private:
    struct File {
        int fd = -1;
        std::string path;
        bool created = false;
        bool regular = false;
    };
    Status put(size_t index, const void* records, int64_t bytes, int64_t offset);  // offset < 0: append
    void truncateAll();
    void closeAll();
    Status failed(Status s);  // records the first failure, truncates all
    std::vector<File> files_;
    std::mutex failureMutex_;
    std::atomic<bool> failed_{false};
    Status failure_;  // guarded by failureMutex_ while appends run
    bool writeBehind_ = false;
};

}  // namespace corvane
