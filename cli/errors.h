// How the command reports: one line on stderr and an exit code a script can
// act on.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/status.h"

namespace corvane::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;      // the job ran and failed: a file, the disk, memory
inline constexpr int kExitUsage = 2;        // the request itself is wrong; nothing was written
inline constexpr int kExitInterrupted = 130;  // Ctrl-C, as shells report SIGINT

// A request that cannot be carried out as given. `argument` names what the
// person typed (an option, a positional, a key of a scenario file).
class UsageError : public std::runtime_error {
public:
    UsageError(const std::string& argument, const std::string& problem)
        : std::runtime_error(argument.empty() ? problem : argument + ": " + problem) {}
};

// A job that started and failed.
class JobFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("interrupted") {}
};

// A command that ran to its end with an outcome a script must tell apart
// by its own exit code (verify: no detection, a missed ground truth).
class Verdict : public std::runtime_error {
public:
    Verdict(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// A bad value as a message quotes it: its first 80 characters, then "...".
std::string excerpt(std::string_view text);

// Throws the error that fits a job's status; returns when it succeeded.
void throwIfFailed(const Status& status);

}  // namespace corvane::cli
