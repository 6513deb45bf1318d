// Owning pointers to buffers from the platform allocator.
#pragma once

#include <memory>

#include "ipp/ipps.h"

namespace corvane {

struct IppDeleter {
    void operator()(void* p) const { ipp::ippsFree(p); }
};
template <class T>
using IppBuffer = std::unique_ptr<T, IppDeleter>;

}  // namespace corvane
