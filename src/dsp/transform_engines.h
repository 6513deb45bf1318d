// Engines owning one planned complex transform of one size.
#pragma once

#include "ipp/ipps.h"
#include "core/sample_types.h"

namespace corvane {

// Power-of-two FFT of length 2^order.
class IfeCTCFFT {
public:
    IfeCTCFFT() = default;
    virtual ~IfeCTCFFT();
    IfeCTCFFT(const IfeCTCFFT&) = delete;
    IfeCTCFFT& operator=(const IfeCTCFFT&) = delete;

    // Plans once; 0 on success, a negative status when memory or the plan is
    // unavailable (the engine then transforms nothing and reports the error).
    virtual int init(int order, int flag, int hint);
    virtual int forward(const double2* src, double2* dst);
    virtual int forwardInPlace(double2* srcDst);
    virtual int inverse(const double2* src, double2* dst);
    virtual int inverseInPlace(double2* srcDst);

private:
    int specSize = 0;
    int initSize = 0;
    int workSize = 0;
    ipp::Ipp8u* specMemory = nullptr;  // [specSize] holds the plan
    ipp::Ipp8u* initMemory = nullptr;  // [initSize] or null
    ipp::Ipp8u* workBuffer = nullptr;  // [workSize] or null
    ipp::IppsFFTSpec_C_64fc* spec = nullptr;  // inside specMemory
};

// DFT of any length.
class IfeCTCDFT {
public:
    IfeCTCDFT() = default;
    virtual ~IfeCTCDFT();
    IfeCTCDFT(const IfeCTCDFT&) = delete;
    IfeCTCDFT& operator=(const IfeCTCDFT&) = delete;

    virtual int init(int length, int flag, int hint);
    virtual int forward(const double2* src, double2* dst);
    virtual int inverse(const double2* src, double2* dst);

private:
    int specSize = 0;
    int initSize = 0;
    int workSize = 0;
    ipp::Ipp8u* initMemory = nullptr;  // [initSize] or null
    ipp::Ipp8u* workBuffer = nullptr;  // [workSize] or null
    ipp::IppsDFTSpec_C_64fc* spec = nullptr;  // [specSize], the plan itself
};

}  // namespace corvane
