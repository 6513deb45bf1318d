// One planned complex transform of one length, its form chosen here once:
// for the power-of-two family a split transform from 2^kSplitOrder points up
// (its spectrum in the split order, see ipp/split_fft.h; it may spread over
// a pool) and one FFTW plan below; a DFT of any length otherwise.
#pragma once

#include <cstdint>
#include <memory>

#include "core/sample_types.h"
#include "dsp/transform_engines.h"
#include "ipp/split_fft.h"

namespace corvane {

class WorkerPool;

class Transform {
public:
    static constexpr int32_t kSplitOrder = 20;
    enum class Family {
        PowerOfTwo,  // length 2^k, k from 0 to 30
        AnyLength,   // always the DFT, even at a power of two
    };
    // divideInverse: the FFT and DFT forms divide their inverse by the
    // length; the split form never does (its callers fold 1/N into a pass
    // of their own).
    Transform(Family family, int32_t length, bool divideInverse);
    ~Transform();

    // 0 when planned, else the engine's error status.
    int status() const { return status_; }
    const SplitFft* split() const { return split_.get(); }

    // src may be dst; the split form transforms in place (src == dst) and
    // may use the pool; the others ignore it. 0, or the engine's error.
    int forward(const double2* src, double2* dst, WorkerPool* pool = nullptr);
    int inverse(const double2* src, double2* dst, WorkerPool* pool = nullptr);

private:
    std::unique_ptr<IfeCTCFFT> fft_;
    std::unique_ptr<IfeCTCDFT> dft_;
    std::unique_ptr<SplitFft> split_;
    int32_t length_ = 0;
    int status_ = 0;
};

}  // namespace corvane
