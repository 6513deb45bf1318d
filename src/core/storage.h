// How a job stores its working samples (the int16 scale): the format of the
// records and a factor applied to every working value first. The default,
// ci16_le at factor 1, is the exports' conversion, bit for bit.
#pragma once

#include <atomic>
#include <cstdint>

namespace corvane {

enum class SampleFormat { Ci16Le, Cf32Le, Ci8 };

struct Storage {
    SampleFormat format = SampleFormat::Ci16Le;
    double scale = 1.0;
    // When set, every component saturated by an integer format is counted here.
    std::atomic<int64_t>* saturated = nullptr;

    bool plain() const { return format == SampleFormat::Ci16Le && scale == 1.0 && !saturated; }
};

}  // namespace corvane
