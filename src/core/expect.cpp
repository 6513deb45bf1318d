/*
 * Prints the broken condition and its place to stderr, then aborts the process.
 */
#include "core/expect.h"

#include <cstdio>
#include <cstdlib>

namespace corvane {

void failedExpectation(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "corvane: %s:%d: expected %s\n", file, line, condition);
    std::abort();
}

}  // namespace corvane
