// FFT and DFT plans over FFTW3.
//
// A plan is placed in the caller's spec memory and destroyed by ippsFree.
// FFTW's new-array execution must match the placement and alignment the
// plan was made for, so each spec holds in-place and out-of-place plans in
// both directions for 64-byte aligned arrays, and makes unaligned variants
// on first use should a caller pass other arrays.
//
// Planner: saved wisdom where there is some, FFTW_ESTIMATE otherwise.
// Planning by measurement takes seconds to minutes at the 2^22 and 2^23
// sizes in use, more than the transforms of a typical call, but its plans
// run up to twice as fast; wisdom saved once (scripts/fftw_wisdom.sh) brings
// them without the wait. Wisdom is read once per process, only from the file
// CORVANE_FFTW_WISDOM names: the system's wisdom (/etc/fftw/wisdom), put
// there by whatever program, would make a seeded recording's last bits depend
// on it. Either way a plan is deterministic (same plan, same bits, every run
// and thread) and planning leaves the arrays alone; different wisdom may
// change the last bits of a result, never more.
#include <fftw3.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "ipp/ipps.h"
#include "ipp/ipps_internal.h"

namespace corvane::ipp {

// FFTW's planner is not thread-safe: plan creation and destruction take this.
std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}

bool haveWisdom() {
    static const bool loaded = [] {
        const char* path = std::getenv("CORVANE_FFTW_WISDOM");
        return path && *path && fftw_import_wisdom_from_filename(path) != 0;
    }();
    return loaded;
}

namespace {

enum Direction { kForward = 0, kInverse = 1 };
enum Placement { kOutOfPlace = 0, kInPlace = 1 };

}  // namespace

struct TransformPlan {
    int length = 0;
    int flag = 0;
    // [aligned][direction][placement]; aligned = 1 for 64-byte aligned arrays.
    fftw_plan plans[2][2][2] = {};

    static void finalize(void* block) {
        auto* self = static_cast<TransformPlan*>(block);
        std::lock_guard<std::mutex> lock(plannerMutex());
        for (auto& a : self->plans)
            for (auto& d : a)
                for (auto& p : d)
                    if (p) fftw_destroy_plan(p);
        self->~TransformPlan();
    }

    // Caller holds the planner mutex.
    fftw_plan make(bool aligned, Direction dir, Placement place) const {
        const int sign = dir == kForward ? FFTW_FORWARD : FFTW_BACKWARD;
        if (aligned && haveWisdom()) {
            // Wisdom-only planning measures nothing and writes no array, but
            // is given arrays of the real length, never touched.
            auto* in = fftw_alloc_complex(static_cast<size_t>(length));
            auto* out = place == kInPlace ? in : fftw_alloc_complex(static_cast<size_t>(length));
            fftw_plan p = nullptr;
            if (in && out) p = fftw_plan_dft_1d(length, in, out, sign, FFTW_MEASURE | FFTW_WISDOM_ONLY);
            if (out != in) fftw_free(out);
            fftw_free(in);
            if (p) return p;
        }
        // FFTW_ESTIMATE reads no array: two aligned stand-in addresses suffice.
        alignas(64) static double2 standIn[8];
        double2* in = aligned ? &standIn[0] : &standIn[1];
        double2* out = place == kInPlace ? in : (aligned ? &standIn[4] : &standIn[5]);
        unsigned flags = FFTW_ESTIMATE | (aligned ? 0u : FFTW_UNALIGNED);
        return fftw_plan_dft_1d(length, reinterpret_cast<fftw_complex*>(in),
                                reinterpret_cast<fftw_complex*>(out), sign, flags);
    }

    IppStatus init(int n, int f) {
        length = n;
        flag = f;
        std::lock_guard<std::mutex> lock(plannerMutex());
        for (int d = 0; d < 2; ++d)
            for (int p = 0; p < 2; ++p) {
                plans[1][d][p] = make(true, Direction(d), Placement(p));
                if (!plans[1][d][p]) return ippStsMemAllocErr;
            }
        return ippStsNoErr;
    }

    IppStatus execute(const double2* src, double2* dst, Direction dir) const {
        if (src == nullptr || dst == nullptr) return ippStsNullPtrErr;
        if (length <= 0) return ippStsContextMatchErr;
        auto* in = reinterpret_cast<fftw_complex*>(const_cast<double2*>(src));
        auto* out = reinterpret_cast<fftw_complex*>(dst);
        const Placement place = src == dst ? kInPlace : kOutOfPlace;
        const bool aligned = fftw_alignment_of(reinterpret_cast<double*>(in)) == 0 &&
                             fftw_alignment_of(reinterpret_cast<double*>(out)) == 0;
        fftw_plan plan = plans[aligned][dir][place];
        if (!plan) {
            std::lock_guard<std::mutex> lock(plannerMutex());
            auto& slot = const_cast<fftw_plan&>(plans[aligned][dir][place]);
            if (!slot) slot = make(aligned, dir, place);
            plan = slot;
            if (!plan) return ippStsMemAllocErr;
        }
        fftw_execute_dft(plan, in, out);
        const bool divide = (dir == kInverse && (flag & IPP_FFT_DIV_INV_BY_N)) ||
                            (dir == kForward && (flag & IPP_FFT_DIV_FWD_BY_N));
        if (divide) {
            const double scale = 1.0 / static_cast<double>(length);
            double* v = reinterpret_cast<double*>(dst);
            const int64_t count = int64_t{2} * length;
            for (int64_t i = 0; i < count; ++i) v[i] *= scale;
        }
        return ippStsNoErr;
    }
};

struct IppsFFTSpec_C_64fc : TransformPlan {};
struct IppsDFTSpec_C_64fc : TransformPlan {};

namespace {

bool validFlag(int flag) {
    return flag == IPP_FFT_DIV_FWD_BY_N || flag == IPP_FFT_DIV_INV_BY_N || flag == IPP_FFT_NODIV_BY_ANY;
}

IppStatus sizes(int* specSize, int* initSize, int* workSize, int specBytes) {
    if (!specSize || !initSize || !workSize) return ippStsNullPtrErr;
    *specSize = specBytes;
    *initSize = 0;  // FFTW needs no planning scratch from the caller
    *workSize = 0;  // nor a work buffer
    return ippStsNoErr;
}

template <class Spec>
IppStatus initInPlace(Spec* spec, int length, int flag) {
    auto* plan = new (spec) Spec();
    setFinalizer(spec, &TransformPlan::finalize);
    return plan->init(length, flag);
}

}  // namespace

IppStatus ippsFFTGetSize_C_64fc(int order, int flag, IppHintAlgorithm, int* specSize, int* initSize,
                                int* workSize) {
    if (order < 0 || order > 30) return ippStsFftOrderErr;
    if (!validFlag(flag)) return ippStsFftFlagErr;
    return sizes(specSize, initSize, workSize, static_cast<int>(sizeof(IppsFFTSpec_C_64fc)));
}

IppStatus ippsFFTInit_C_64fc(IppsFFTSpec_C_64fc** spec, int order, int flag, IppHintAlgorithm,
                             Ipp8u* specMem, Ipp8u*) {
    if (spec == nullptr || specMem == nullptr) return ippStsNullPtrErr;
    if (order < 0 || order > 30) return ippStsFftOrderErr;
    if (!validFlag(flag)) return ippStsFftFlagErr;
    auto* s = reinterpret_cast<IppsFFTSpec_C_64fc*>(specMem);
    *spec = s;
    return initInPlace(s, 1 << order, flag);
}

IppStatus ippsFFTFwd_CToC_64fc(const Ipp64fc* src, Ipp64fc* dst, const IppsFFTSpec_C_64fc* spec, Ipp8u*) {
    if (!spec) return ippStsNullPtrErr;
    return spec->execute(src, dst, kForward);
}
IppStatus ippsFFTInv_CToC_64fc(const Ipp64fc* src, Ipp64fc* dst, const IppsFFTSpec_C_64fc* spec, Ipp8u*) {
    if (!spec) return ippStsNullPtrErr;
    return spec->execute(src, dst, kInverse);
}
IppStatus ippsFFTFwd_CToC_64fc_I(Ipp64fc* srcDst, const IppsFFTSpec_C_64fc* spec, Ipp8u*) {
    if (!spec) return ippStsNullPtrErr;
    return spec->execute(srcDst, srcDst, kForward);
}
IppStatus ippsFFTInv_CToC_64fc_I(Ipp64fc* srcDst, const IppsFFTSpec_C_64fc* spec, Ipp8u*) {
    if (!spec) return ippStsNullPtrErr;
    return spec->execute(srcDst, srcDst, kInverse);
}

IppStatus ippsDFTGetSize_C_64fc(int length, int flag, IppHintAlgorithm, int* specSize, int* initSize,
                                int* workSize) {
    if (length < 1) return ippStsSizeErr;
    if (!validFlag(flag)) return ippStsFftFlagErr;
    return sizes(specSize, initSize, workSize, static_cast<int>(sizeof(IppsDFTSpec_C_64fc)));
}

IppStatus ippsDFTInit_C_64fc(int length, int flag, IppHintAlgorithm, IppsDFTSpec_C_64fc* spec, Ipp8u*) {
    if (spec == nullptr) return ippStsNullPtrErr;
    if (length < 1) return ippStsSizeErr;
    if (!validFlag(flag)) return ippStsFftFlagErr;
    return initInPlace(spec, length, flag);
}

IppStatus ippsDFTFwd_CToC_64fc(const Ipp64fc* src, Ipp64fc* dst, const IppsDFTSpec_C_64fc* spec, Ipp8u*) {
    if (!spec) return ippStsNullPtrErr;
    return spec->execute(src, dst, kForward);
}
IppStatus ippsDFTInv_CToC_64fc(const Ipp64fc* src, Ipp64fc* dst, const IppsDFTSpec_C_64fc* spec, Ipp8u*) {
    if (!spec) return ippStsNullPtrErr;
    return spec->execute(src, dst, kInverse);
}

}  // namespace corvane::ipp
