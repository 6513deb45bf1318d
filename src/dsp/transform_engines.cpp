/*
 * Owns the memory of an FFT or DFT plan and runs transforms through it. init() asks the library
 * for three sizes, allocates the buffers and then builds the plan; a transform that finds no plan
 * returns kNotPlanned without calling the library. The transforms of one engine share its work
 * buffer, so they must not run at the same time on different threads.
 */
#include "dsp/transform_engines.h"

namespace corvane {

using namespace ipp;

namespace {
constexpr int kNotPlanned = ippStsContextMatchErr;
}

// spec is not freed here: it points into specMemory and goes with it.
IfeCTCFFT::~IfeCTCFFT() {
    ippsFree(specMemory);
    ippsFree(initMemory);
    ippsFree(workBuffer);
}

int IfeCTCFFT::init(int order, int flag, int hint) {
    if (spec != nullptr) return kNotPlanned;  // planned once only
    IppStatus st = ippsFFTGetSize_C_64fc(order, flag, IppHintAlgorithm(hint), &specSize, &initSize, &workSize);
    if (st != ippStsNoErr) return st;
    specMemory = ippsMalloc_8u(specSize);
    // A size of 0 means that the plan needs no such buffer. The pointer then stays null, which the
    // test below must not take for a failed allocation.
    if (initSize > 0) initMemory = ippsMalloc_8u(initSize);
    if (workSize > 0) workBuffer = ippsMalloc_8u(workSize);
    if (!specMemory || (initSize > 0 && !initMemory) || (workSize > 0 && !workBuffer)) return ippStsMemAllocErr;
    IppsFFTSpec_C_64fc* planned = nullptr;
    st = ippsFFTInit_C_64fc(&planned, order, flag, IppHintAlgorithm(hint), specMemory, initMemory);
    // Stored only after success, so a failed plan leaves spec null and the transforms refuse to
    // run.
    if (st == ippStsNoErr) spec = planned;
    return st;
}

int IfeCTCFFT::forward(const double2* src, double2* dst) {
    return spec ? ippsFFTFwd_CToC_64fc(src, dst, spec, workBuffer) : kNotPlanned;
}
int IfeCTCFFT::forwardInPlace(double2* srcDst) {
    return spec ? ippsFFTFwd_CToC_64fc_I(srcDst, spec, workBuffer) : kNotPlanned;
}
int IfeCTCFFT::inverse(const double2* src, double2* dst) {
    return spec ? ippsFFTInv_CToC_64fc(src, dst, spec, workBuffer) : kNotPlanned;
}
int IfeCTCFFT::inverseInPlace(double2* srcDst) {
    return spec ? ippsFFTInv_CToC_64fc_I(srcDst, spec, workBuffer) : kNotPlanned;
}

// Unlike the FFT's, this spec is an allocation of its own and is freed directly.
IfeCTCDFT::~IfeCTCDFT() {
    ippsFree(spec);
    ippsFree(initMemory);
    ippsFree(workBuffer);
}

int IfeCTCDFT::init(int length, int flag, int hint) {
    // The size query fills specSize in, so a second init() is refused even when the first one
    // failed after that query.
    if (specSize != 0) return kNotPlanned;
    IppStatus st = ippsDFTGetSize_C_64fc(length, flag, IppHintAlgorithm(hint), &specSize, &initSize, &workSize);
    if (st != ippStsNoErr) return st;
    auto* memory = ippsMalloc_8u(specSize);
    spec = reinterpret_cast<IppsDFTSpec_C_64fc*>(memory);
    if (initSize > 0) initMemory = ippsMalloc_8u(initSize);
    if (workSize > 0) workBuffer = ippsMalloc_8u(workSize);
    if (!spec || (initSize > 0 && !initMemory) || (workSize > 0 && !workBuffer)) return ippStsMemAllocErr;
    st = ippsDFTInit_C_64fc(length, flag, IppHintAlgorithm(hint), spec, initMemory);
    if (st != ippStsNoErr) {
        // Cleared as well as freed, so that the transforms report kNotPlanned and the destructor
        // does not free the block again.
        ippsFree(spec);
        spec = nullptr;
    }
    return st;
}

int IfeCTCDFT::forward(const double2* src, double2* dst) {
    return spec ? ippsDFTFwd_CToC_64fc(src, dst, spec, workBuffer) : kNotPlanned;
}
int IfeCTCDFT::inverse(const double2* src, double2* dst) {
    return spec ? ippsDFTInv_CToC_64fc(src, dst, spec, workBuffer) : kNotPlanned;
}

}  // namespace corvane
