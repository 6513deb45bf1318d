// Nothing thrown may cross the C boundary: each export runs its job through
// this and turns a caught failure into its documented fallback.
#pragma once

#include <utility>

namespace corvane {

template <class Fn, class R>
R guarded(Fn&& fn, R onFailure) noexcept {
    try {
        return std::forward<Fn>(fn)();
    } catch (...) {
        return onFailure;
    }
}

template <class Fn>
void guarded(Fn&& fn) noexcept {
    try {
        std::forward<Fn>(fn)();
    } catch (...) {
    }
}

}  // namespace corvane
