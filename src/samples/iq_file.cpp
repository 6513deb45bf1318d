/*
 * Moves IQ records between memory and files with plain POSIX calls and keeps outputs either
 * complete or empty. IqReader holds one descriptor from open() to close(); readStored() reads
 * through readRecords() and adds the finite-number check. An OutputSet is opened first, then
 * written through appendBytes() or writeBytesAt(), which both end in put(). The first write error
 * goes to failed(), which keeps its message and truncates the files; later writes and close()
 * return that same message. Writers test the atomic failed_ without a lock and take failureMutex_
 * only to read the message.
 */
#include "samples/iq_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "samples/sample_formats.h"

namespace corvane {

namespace {

// The error number is a parameter because a clean-up call between the failure and the message may
// change errno.
std::string describe(const std::string& what, const std::string& path, int err) {
    return what + " '" + path + "': " + std::strerror(err);
}

// Single syscalls stay below 1 GiB: Linux caps one transfer near 2 GiB.
constexpr int64_t kMaxTransfer = int64_t{1} << 30;

}  // namespace

bool isRegularFile(const char* path) {
    struct stat st;
    return path != nullptr && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<int64_t> fileSize(const char* path) {
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

std::optional<int64_t> sampleCountOfPath(const char* path) {
    auto size = fileSize(path);
    if (!size) return std::nullopt;
    // The integer division drops an incomplete last record: with 4-byte records, 10 bytes count as
    // 2.
    return *size / kBytesPerSample;
}

// Builds one key per path and refuses a key seen before. An existing file is keyed by device and
// inode, so hard links and symlinks to it collide; a path that cannot be examined is keyed by its
// normalised absolute form, so "a.iq" and "./a.iq" collide. The prefixes keep the two kinds of key
// apart.
Status refuseAliasedPaths(std::span<const char* const> paths) {
    std::vector<std::string> keys;
    for (const char* p : paths) {
        if (p == nullptr) return Status::file("no output path given");
        struct stat st;
        std::string key;
        if (::stat(p, &st) == 0) {
            if (!S_ISREG(st.st_mode)) continue;  // devices and pipes may be shared
            key = "inode:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        } else {
            std::error_code ec;
            key = "path:" + std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec).string();
        }
        if (std::find(keys.begin(), keys.end(), key) != keys.end())
            return Status::file(std::string("output '") + p + "' names a file given twice");
        keys.push_back(std::move(key));
    }
    return Status::ok();
}

IqReader::~IqReader() { close(); }

void IqReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// A reader can be reused: the former file is closed and the sample count restarts at 0. On each
// failure fd_ is left at -1, so a later read reports a file that is not open.
Status IqReader::open(const char* path, SampleFormat format) {
    close();
    if (path == nullptr) return Status::file("no input path given");
    path_ = path;
    format_ = format;
    delivered_ = 0;
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return Status::file(describe("cannot open", path_, errno));
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        // Saved first, since close() may overwrite errno.
        int err = errno;
        close();
        return Status::file(describe("cannot examine", path_, err));
    }
    // Opening a directory read-only succeeds, and only the first read would fail; refusing it here
    // puts the error at the open.
    if (S_ISDIR(st.st_mode)) {
        close();
        return Status::file(describe("cannot read", path_, EISDIR));
    }
    // O_NONBLOCK only kept the open of a FIFO without writer from hanging.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    // Lets OutputSet::open() recognise this file among its outputs, under whatever path it is
    // named there.
    identity_ = {st.st_dev, st.st_ino};
    return Status::ok();
}

// Loops until the buffer is full or the file ends, because a pipe may deliver fewer bytes per read
// than asked. After a read error got stays 0, although buf may already hold bytes taken from the
// file.
Status IqReader::readRecords(void* buf, int64_t maxRecords, int64_t recordBytes, int64_t& got) {
    got = 0;
    if (fd_ < 0) return Status::file("read from a file that is not open");
    auto* bytes = static_cast<char*>(buf);
    const int64_t want = std::max<int64_t>(maxRecords, 0) * recordBytes;
    int64_t have = 0;
    while (have < want) {
        ssize_t r = ::read(fd_, bytes + have, static_cast<size_t>(std::min(want - have, kMaxTransfer)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Status::file(describe("cannot read", path_, errno));
        }
        if (r == 0) break;
        have += r;
    }
    // Only whole records count: 10 bytes before the end of the file give got = 2 at 4 bytes a
    // record, and the last 2 bytes are not reported.
    got = have / recordBytes;
    return Status::ok();
}

Status IqReader::readStored(void* buf, int64_t maxRecords, int64_t& got) {
    if (Status s = readRecords(buf, maxRecords, bytesPerSample(format_), got); !s) return s;
    // The sample number counts from 0 since open(): after 1000 delivered records, a bad one at
    // index 5 of this block is reported as 1005. On this refusal got still holds the number read,
    // so the status must be tested before got is used.
    if (const int64_t bad = firstNonFinite(format_, buf, got); bad < got)
        return Status::invalid("'" + path_ + "': sample " + std::to_string(delivered_ + bad) + " is not a finite number");
    delivered_ += got;
    return Status::ok();
}

OutputSet::~OutputSet() {
    if (!files_.empty()) abandon();
}

// Works in two passes: the first opens and checks every path without changing an existing file's
// content, the second truncates. Merging them would empty the first file before a later path is
// refused.
Status OutputSet::open(std::span<const char* const> paths, std::span<const FileIdentity> inputs) {
    abandon();
    failure_ = Status::ok();
    failed_.store(false);
    std::vector<FileIdentity> seen;
    // Unlike abandon(), this does not truncate: existing files keep their bytes, and only files
    // created by this call are removed.
    auto undo = [&](Status s) {
        closeAll();
        for (auto& f : files_)
            if (f.created) ::unlink(f.path.c_str());
        files_.clear();
        return s;
    };
    for (const char* p : paths) {
        if (p == nullptr) return undo(Status::file("no output path given"));
        File f;
        f.path = p;
        // O_NONBLOCK: a FIFO without a reader fails instead of hanging the call.
        const int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK;
        // O_EXCL makes creation and the knowledge of it one step. Without it, undo could not tell
        // a new file from an existing one and might delete the latter.
        f.fd = ::open(p, flags | O_CREAT | O_EXCL, 0666);
        if (f.fd >= 0) {
            f.created = true;
        } else if (errno == EEXIST) {
            f.fd = ::open(p, flags);
        }
        if (f.fd < 0) return undo(Status::file(describe("cannot open for writing", f.path, errno)));
        // Listed before the remaining checks, so that undo closes and removes this file too if one
        // of them refuses it.
        files_.push_back(f);
        ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
        struct stat st;
        if (::fstat(f.fd, &st) != 0)
            return undo(Status::file(describe("cannot examine", f.path, errno)));
        if (!S_ISREG(st.st_mode)) continue;  // devices and pipes may be shared
        files_.back().regular = true;
        // Identity is taken from the open descriptor, so a link to an input or to an earlier
        // output is recognised whatever its path.
        FileIdentity id{st.st_dev, st.st_ino};
        if (std::find(inputs.begin(), inputs.end(), id) != inputs.end())
            return undo(Status::file("output '" + f.path + "' is the same file as an input"));
        if (std::find(seen.begin(), seen.end(), id) != seen.end())
            return undo(Status::file("output '" + f.path + "' names a file given twice"));
        seen.push_back(id);
    }
    for (auto& f : files_) {
        struct stat st;
        // Only what holds bytes: ext4 flushes a file truncated to nothing
        // when it is closed, which costs an empty new file tens of ms.
        if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(f.fd, 0) != 0) {
            Status s = Status::file(describe("cannot truncate", f.path, errno));
            abandon();
            return s;
        }
    }
    return Status::ok();
}

Status OutputSet::appendBytes(size_t index, const void* records, int64_t n) { return put(index, records, n, -1); }

Status OutputSet::writeBytesAt(size_t index, int64_t offset, const void* records, int64_t n) {
    // pwrite() needs a file with positions, which a pipe does not have; the regular flag was set
    // in open().
    if (offset < 0 || index >= files_.size() || !files_[index].regular)
        return Status::internal("a write at an offset of an output that is not a regular file");
    return put(index, records, n, offset);
}

// Here n counts bytes, not records, and a negative n writes nothing. Different threads may be in
// here together as long as the set is not being opened, closed or abandoned, since those change
// files_.
Status OutputSet::put(size_t index, const void* records, int64_t n, int64_t offset) {
    if (failed_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(failureMutex_);
        return failure_;
    }
    if (index >= files_.size() || files_[index].fd < 0) return Status::internal("append to a closed output");
    const int fd = files_[index].fd;
    const auto* bytes = static_cast<const char*>(records);
    const int64_t total = std::max<int64_t>(n, 0);
    int64_t done = 0;
    while (done < total) {
        const auto chunk = static_cast<size_t>(std::min(total - done, kMaxTransfer));
        // A transfer may be short, so the next one starts at done. A 3 GiB block at offset 0 takes
        // at least three calls, at 0, 1 GiB and 2 GiB if each is complete.
        ssize_t w = offset < 0 ? ::write(fd, bytes + done, chunk) : ::pwrite(fd, bytes + done, chunk, offset + done);
        if (w < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it is reported as a full disk; retrying it could
        // loop forever.
        if (w <= 0) return failed(Status::file(describe("cannot write", files_[index].path, w < 0 ? errno : ENOSPC)));
        done += w;
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // Errors are the caller's sync's to report; a pipe has nothing to start.
    if (writeBehind_) ::sync_file_range(fd, std::max<int64_t>(offset, 0), offset < 0 ? 0 : total, SYNC_FILE_RANGE_WRITE);
#endif
    return Status::ok();
}

bool OutputSet::allRegular() const {
    // True for an empty set as well.
    return std::all_of(files_.begin(), files_.end(), [](const File& f) { return f.regular; });
}

// When several threads fail together, the first to get the lock sets the message and the others
// receive it. Truncation happens under the lock, so a put() that sees the flag and waits for the
// message returns after the files have been emptied.
Status OutputSet::failed(Status s) {
    std::lock_guard<std::mutex> lock(failureMutex_);
    if (!failed_.load(std::memory_order_relaxed)) {
        failure_ = std::move(s);
        failed_.store(true, std::memory_order_release);
        truncateAll();
    }
    return failure_;
}

Status OutputSet::close() {
    for (auto& f : files_) {
        if (f.fd < 0) continue;
        // failure_ converts to true while it holds no error, so an earlier failure is not replaced
        // by one from closing.
        if (::close(f.fd) != 0 && failure_) failure_ = Status::file(describe("cannot close", f.path, errno));
        f.fd = -1;
    }
    // The descriptors are gone by now, so the files are emptied by path; pipes and devices are
    // skipped.
    if (!failure_) {
        for (auto& f : files_) {
            struct stat st;
            if (::stat(f.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::truncate(f.path.c_str(), 0);
        }
    }
    files_.clear();
    return failure_;
}

void OutputSet::abandon() {
    // Must precede closeAll(), since truncation works on the open descriptors.
    truncateAll();
    closeAll();
    files_.clear();
}

void OutputSet::truncateAll() {
    for (auto& f : files_) {
        struct stat st;
        if (f.fd >= 0 && ::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode)) (void)::ftruncate(f.fd, 0);
    }
}

void OutputSet::closeAll() {
    for (auto& f : files_) {
        if (f.fd >= 0) ::close(f.fd);
        f.fd = -1;
    }
}

}  // namespace corvane
