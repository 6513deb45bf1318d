// One lock per job, so that two processes given the same job (one shard run
// twice, claiming workers, a resubmitted array) never make it at once. The
// lock files live in OUT/.corvane-locks/ and are never removed while the
// campaign folder exists: removing one could let a third process lock a new
// file of the same name while a second still holds the old one.
// flock() locks are released by the kernel when a holder dies, so a killed
// worker never leaves a job locked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::cli {

class JobLock {
public:
    JobLock(JobLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    JobLock& operator=(JobLock&&) = delete;
    JobLock(const JobLock&) = delete;
    ~JobLock();

private:
    friend class JobLocks;
    explicit JobLock(int fd) : fd_(fd) {}
    int fd_;
};

class JobLocks {
public:
    // Creates OUT/.corvane-locks if missing. Throws JobFailure.
    explicit JobLocks(const std::string& outDir);
    ~JobLocks();
    JobLocks(const JobLocks&) = delete;
    JobLocks& operator=(const JobLocks&) = delete;

    // The job's lock, or nothing when another process holds it.
    std::optional<JobLock> tryLock(uint64_t job) const;
    // Waits for the job's lock; throws Interrupted on Ctrl-C or SIGTERM.
    JobLock wait(uint64_t job) const;

    static constexpr const char* kFolder = ".corvane-locks";

private:
    int open(uint64_t job) const;
    int dir_ = -1;
};

}  // namespace corvane::cli
