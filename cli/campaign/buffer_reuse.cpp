#include "campaign/buffer_reuse.h"

#include <malloc.h>

namespace corvane::cli {

namespace {

// Blocks up to this size come from the heap and go back to it. Above it
// (jobs of blocks far beyond 2^22 samples) they are mapped and unmapped as
// before: such jobs run long enough for their faults not to matter.
constexpr int kKeptBlock = 1 << 30;

}  // namespace

BufferReuse::BufferReuse() {
    mallopt(M_MMAP_THRESHOLD, kKeptBlock);
    mallopt(M_TRIM_THRESHOLD, kKeptBlock);
}

BufferReuse::~BufferReuse() {
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);
}

}  // namespace corvane::cli
