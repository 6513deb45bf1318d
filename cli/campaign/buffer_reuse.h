// The memory of a campaign run's jobs kept for the next ones. A job's
// blocks, spectra and noise are tens of MiB each, above the sizes that the
// allocator otherwise hands back to the system on release; every job would
// then fault and clear them afresh (on a virtual machine that returns freed
// pages to its host, at many times the cost). While this guard lives, freed
// buffers stay with the process for the next job of the same or a smaller
// size; it returns them when the run ends. Buffers are still cleared or
// written by the library before use, so the bytes made do not change.
#pragma once

namespace corvane::cli {

class BufferReuse {
public:
    BufferReuse();
    ~BufferReuse();
    BufferReuse(const BufferReuse&) = delete;
    BufferReuse& operator=(const BufferReuse&) = delete;
};

}  // namespace corvane::cli
