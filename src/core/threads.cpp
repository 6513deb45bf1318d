/*
 * Settles a thread count in steps: the request, else the affinity mask, else the hardware count,
 * then the environment's cap.
 */
#include "core/threads.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace corvane {

int threadsFor(int requested) {
    int n = requested;
    if (n <= 0) {
        cpu_set_t set;
        n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
        if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
    }
    if (const char* env = std::getenv("CORVANE_THREADS"); env && *env) {
        char* end = nullptr;
        const long limit = std::strtol(env, &end, 10);
        // The cap only lowers n, and text with trailing characters, such as "4x", is ignored.
        if (end != env && *end == '\0' && limit > 0) n = static_cast<int>(std::min<long>(n, limit));
    }
    return std::clamp(n, 1, 1024);
}

}  // namespace corvane
