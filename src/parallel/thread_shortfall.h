// Threads a job planned and the system refused to start. The job goes on
// with the threads it has; whoever runs it (the command) reports the
// shortfall so that a slow run is explained.
#pragma once

#include <optional>

namespace corvane {

struct ThreadShortfall {
    int wanted = 0;
    int started = 0;
};

// Recorded by the code that starts threads; the largest shortfall is kept.
void recordThreadShortfall(int wanted, int started) noexcept;

// The shortfall since the last call, if any, and forgets it.
std::optional<ThreadShortfall> takeThreadShortfall() noexcept;

}  // namespace corvane
