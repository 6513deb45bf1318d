// SHA-256 of files and texts, for the manifest and the checks before a job is skipped.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::cli {

struct FileDigest {
    int64_t bytes = 0;
    std::string sha256;  // 64 lower-case hex digits
};

// Reads the whole file in blocks. Throws JobFailure when it cannot be read.
FileDigest digestFile(const std::string& path);

// The 64 hex digits of the SHA-256 of `bytes`.
std::string sha256Hex(const std::string& bytes);

}  // namespace corvane::cli
