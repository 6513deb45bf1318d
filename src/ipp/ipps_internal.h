// Details shared by the platform layer's own files.
#pragma once

#include <cstddef>

namespace corvane::ipp {

inline constexpr size_t kAlignment = 64;

// Registers what ippsFree must run before releasing `block`.
void setFinalizer(void* block, void (*finalizer)(void*));

}  // namespace corvane::ipp
