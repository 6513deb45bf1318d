// A region of a kernel build compiled for a wider target than the rest of
// the program: CORVANE_TARGET_BEGIN("avx2,fma") after the system headers
// (their inline functions must stay baseline code), CORVANE_TARGET_END at
// the end of the file. clang has no target pragma: there the attribute goes
// on every function of the region instead.
#pragma once

#define CORVANE_PRAGMA_TEXT(x) #x
#if defined(__clang__)
#define CORVANE_TARGET_BEGIN(t) \
    _Pragma(CORVANE_PRAGMA_TEXT(clang attribute push(__attribute__((target(t))), apply_to = function)))
#define CORVANE_TARGET_END _Pragma("clang attribute pop")
#else
#define CORVANE_TARGET_BEGIN(t) _Pragma("GCC push_options") _Pragma(CORVANE_PRAGMA_TEXT(GCC target(t)))
#define CORVANE_TARGET_END _Pragma("GCC pop_options")
#endif
