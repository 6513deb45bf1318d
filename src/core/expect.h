// Preconditions: written in a comment where they are stated and checked here
// in the checked build (CORVANE_CHECKED), where a broken one is a fault of
// the library's own code and stops the program at once with its place; the
// release build takes them as given.
#pragma once

namespace corvane {

[[noreturn]] void failedExpectation(const char* condition, const char* file, int line);

}  // namespace corvane

#ifdef CORVANE_CHECKED_BUILD
#define CORVANE_EXPECT(condition) \
    ((condition) ? static_cast<void>(0) : ::corvane::failedExpectation(#condition, __FILE__, __LINE__))
#else
#define CORVANE_EXPECT(condition) static_cast<void>(0)
#endif
