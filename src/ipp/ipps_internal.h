// Details shared by the platform layer's own files.
#pragma once

#include <cstddef>
#include <mutex>

namespace corvane::ipp {

inline constexpr size_t kAlignment = 64;

// Registers what ippsFree must run before releasing `block`.
void setFinalizer(void* block, void (*finalizer)(void*));

// FFTW's planner is not thread-safe: plan creation and destruction take this.
std::mutex& plannerMutex();

// Whether saved wisdom was found (read once per process from the file
// CORVANE_FFTW_WISDOM names). Caller holds the planner mutex.
bool haveWisdom();

}  // namespace corvane::ipp
