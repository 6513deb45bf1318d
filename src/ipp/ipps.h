// The signal-processing platform layer: aligned vectors and complex
// transforms with the calling conventions the engines and mergers rely on,
// implemented over FFTW3. Internal to the library; nothing here is exported.
//
// Conventions: forward X[m] = sum x[j] e^(-2 pi i m j / N), unscaled; with
// IPP_FFT_DIV_INV_BY_N the inverse (opposite sign) is divided by N. Any
// length costs O(N log N). Planning and plan destruction are serialised, so
// calls on different threads do not interfere.
#pragma once

#include <cstdint>

#include "core/sample_types.h"

namespace corvane::ipp {

using Ipp8u = uint8_t;
using Ipp16sc = short2;
using Ipp64fc = double2;
using IppStatus = int;

inline constexpr IppStatus ippStsNoErr = 0;
inline constexpr IppStatus ippStsSizeErr = -6;
inline constexpr IppStatus ippStsNullPtrErr = -8;
inline constexpr IppStatus ippStsMemAllocErr = -9;
inline constexpr IppStatus ippStsFftOrderErr = -15;
inline constexpr IppStatus ippStsFftFlagErr = -16;
inline constexpr IppStatus ippStsContextMatchErr = -17;

inline constexpr int IPP_FFT_DIV_FWD_BY_N = 1;
inline constexpr int IPP_FFT_DIV_INV_BY_N = 2;
inline constexpr int IPP_FFT_NODIV_BY_ANY = 8;

enum IppHintAlgorithm { ippAlgHintNone = 0, ippAlgHintFast = 1, ippAlgHintAccurate = 2 };

// 64-byte aligned buffers; null when the memory is not available.
Ipp8u* ippsMalloc_8u(int64_t len);
Ipp16sc* ippsMalloc_16sc(int64_t len);
Ipp64fc* ippsMalloc_64fc(int64_t len);
void ippsFree(void* ptr);

IppStatus ippsZero_16sc(Ipp16sc* dst, int64_t len);
IppStatus ippsZero_64fc(Ipp64fc* dst, int64_t len);
IppStatus ippsCopy_64fc(const Ipp64fc* src, Ipp64fc* dst, int64_t len);

struct IppsFFTSpec_C_64fc;
struct IppsDFTSpec_C_64fc;

IppStatus ippsFFTGetSize_C_64fc(int order, int flag, IppHintAlgorithm hint, int* specSize,
                                int* initSize, int* workSize);
// Builds the plan inside specMem (released with ippsFree, which destroys it).
IppStatus ippsFFTInit_C_64fc(IppsFFTSpec_C_64fc** spec, int order, int flag,
                             IppHintAlgorithm hint, Ipp8u* specMem, Ipp8u* initMem);
IppStatus ippsFFTFwd_CToC_64fc(const Ipp64fc* src, Ipp64fc* dst, const IppsFFTSpec_C_64fc* spec,
                               Ipp8u* work);
IppStatus ippsFFTInv_CToC_64fc(const Ipp64fc* src, Ipp64fc* dst, const IppsFFTSpec_C_64fc* spec,
                               Ipp8u* work);
IppStatus ippsFFTFwd_CToC_64fc_I(Ipp64fc* srcDst, const IppsFFTSpec_C_64fc* spec, Ipp8u* work);
IppStatus ippsFFTInv_CToC_64fc_I(Ipp64fc* srcDst, const IppsFFTSpec_C_64fc* spec, Ipp8u* work);

IppStatus ippsDFTGetSize_C_64fc(int length, int flag, IppHintAlgorithm hint, int* specSize,
                                int* initSize, int* workSize);
IppStatus ippsDFTInit_C_64fc(int length, int flag, IppHintAlgorithm hint, IppsDFTSpec_C_64fc* spec,
                             Ipp8u* initMem);
IppStatus ippsDFTFwd_CToC_64fc(const Ipp64fc* src, Ipp64fc* dst, const IppsDFTSpec_C_64fc* spec,
                               Ipp8u* work);
IppStatus ippsDFTInv_CToC_64fc(const Ipp64fc* src, Ipp64fc* dst, const IppsDFTSpec_C_64fc* spec,
                               Ipp8u* work);

}  // namespace corvane::ipp
