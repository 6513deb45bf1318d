/*
 * Keeps one record for the whole process behind a mutex, cleared when it is taken.
 */
#include "parallel/thread_shortfall.h"

#include <mutex>

namespace corvane {

namespace {
std::mutex gMutex;
std::optional<ThreadShortfall> gShortfall;
}  // namespace

void recordThreadShortfall(int wanted, int started) noexcept {
    std::lock_guard<std::mutex> lock(gMutex);
    // The gap decides: 8 wanted, 5 started replaces 1 wanted, 0 started, as 3 > 1; an equal gap
    // keeps the earlier record.
    if (!gShortfall || wanted - started > gShortfall->wanted - gShortfall->started)
        gShortfall = ThreadShortfall{wanted, started};
}

std::optional<ThreadShortfall> takeThreadShortfall() noexcept {
    std::lock_guard<std::mutex> lock(gMutex);
    std::optional<ThreadShortfall> s = gShortfall;
    gShortfall.reset();
    return s;
}

}  // namespace corvane
