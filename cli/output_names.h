// The one rule for output names that come from a file (a scenario's or a
// campaign's outputs): they stay inside the folder they are written below.
#pragma once

#include <string>

namespace corvane::cli {

// Refuses, with a UsageError on `where`, a name that is absolute, empty, ".",
// ends in "/", has an empty, "." or ".." part, holds a control character or
// NUL, or is too long for the file system with the suffixes added to it (a
// part beyond 200 bytes, the whole beyond 1024).
void checkOutputName(const std::string& name, const std::string& where);

}  // namespace corvane::cli
