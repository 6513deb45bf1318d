/*
 * Guards campaign jobs with exclusive flock() locks on files named job-N.lock, all opened relative
 * to one folder descriptor that is kept for the object's life. A try opens the job's file afresh
 * and either hands the descriptor to a JobLock, which releases it on destruction, or closes it.
 * Waiting repeats that try until it succeeds or the user interrupts.
 */
#include "campaign/job_lock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"
#include "progress.h"

namespace corvane::cli {

JobLock::~JobLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the flock
}

JobLocks::JobLocks(const std::string& outDir) {
    const std::string path = outDir + "/" + kFolder;
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw JobFailure("cannot create the lock folder '" + path + "': " + std::strerror(errno));
    dir_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_ < 0) throw JobFailure("cannot open the lock folder '" + path + "': " + std::strerror(errno));
}

JobLocks::~JobLocks() {
    if (dir_ >= 0) ::close(dir_);
}

int JobLocks::open(uint64_t job) const {
    const std::string name = "job-" + std::to_string(job) + ".lock";
    const int fd = ::openat(dir_, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw JobFailure("cannot open the lock of job " + std::to_string(job) + ": " + std::strerror(errno));
    return fd;
}

std::optional<JobLock> JobLocks::tryLock(uint64_t job) const {
    // Every open() makes its own open file description, so two threads of one process exclude each
    // other as two processes do.
    const int fd = open(job);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return JobLock(fd);
        // Kept before close(), which may change errno.
        const int e = errno;
        if (e == EINTR) continue;
        ::close(fd);
        if (e == EWOULDBLOCK) return std::nullopt;
        throw JobFailure("cannot lock job " + std::to_string(job) + ": " + std::strerror(e) +
                         " (the out-dir's file system must support flock)");
    }
}

JobLock JobLocks::wait(uint64_t job) const {
    // Polled rather than blocking: a blocking flock is restarted after the
    // interrupt handler runs, so Ctrl-C would not end the wait.
    for (;;) {
        // Moving out leaves -1 in the optional's JobLock, so its destructor does not close the
        // descriptor being returned.
        if (std::optional<JobLock> lock = tryLock(job)) return std::move(*lock);
        if (interruptRequested()) throw Interrupted();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace corvane::cli
