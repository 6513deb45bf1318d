// Where a job's randomness starts: every seed request of one call is
// answered by one source. Generators ask in a fixed order, so a seeded
// source makes the call reproducible.
#pragma once

#include <cstdint>

namespace corvane {

class SeedSource {
public:
    virtual ~SeedSource() = default;
    virtual uint32_t next() = 0;
};

}  // namespace corvane
