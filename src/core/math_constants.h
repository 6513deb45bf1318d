// Constants shared by the signal code, so that every file turns by the same pi.
#pragma once

#include <numbers>

namespace corvane {

inline constexpr double kPi = std::numbers::pi;

}  // namespace corvane
