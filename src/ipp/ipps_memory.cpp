#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ipp/ipps.h"
#include "ipp/ipps_internal.h"

namespace corvane::ipp {

// Every block starts with a header one alignment unit long, so that a plan
// placed in a block can be destroyed by ippsFree like any other buffer.
namespace {
struct alignas(kAlignment) BlockHeader {
    void (*finalizer)(void*);
};
static_assert(sizeof(BlockHeader) == kAlignment);

BlockHeader* headerOf(void* p) { return static_cast<BlockHeader*>(p) - 1; }
}  // namespace

void setFinalizer(void* block, void (*finalizer)(void*)) { headerOf(block)->finalizer = finalizer; }

Ipp8u* ippsMalloc_8u(int64_t len) {
    if (len < 0 || static_cast<uint64_t>(len) > (uint64_t{1} << 46)) return nullptr;
    const size_t bytes = sizeof(BlockHeader) + ((static_cast<size_t>(len) + kAlignment - 1) / kAlignment) * kAlignment;
    void* raw = std::aligned_alloc(kAlignment, bytes);
    if (raw == nullptr) return nullptr;
    // Blocks and spectra of many MiB: huge pages where the system gives them
    // on request. The transforms' strips touch a page per row, and with
    // 4 KiB pages each touch would miss the TLB; first touches fault 512
    // times less often. Only a hint: without it the block is the same.
    constexpr size_t kHuge = size_t{1} << 21;
    if (bytes >= 2 * kHuge) {
        const auto from = (reinterpret_cast<uintptr_t>(raw) + kHuge - 1) & ~(kHuge - 1);
        const auto to = (reinterpret_cast<uintptr_t>(raw) + bytes) & ~(kHuge - 1);
        if (from < to) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
    auto* h = new (raw) BlockHeader{nullptr};
    return reinterpret_cast<Ipp8u*>(h + 1);
}

Ipp16sc* ippsMalloc_16sc(int64_t len) {
    if (len < 0 || len > (int64_t{1} << 44)) return nullptr;
    return reinterpret_cast<Ipp16sc*>(ippsMalloc_8u(len * static_cast<int64_t>(sizeof(Ipp16sc))));
}

Ipp64fc* ippsMalloc_64fc(int64_t len) {
    if (len < 0 || len > (int64_t{1} << 42)) return nullptr;
    return reinterpret_cast<Ipp64fc*>(ippsMalloc_8u(len * static_cast<int64_t>(sizeof(Ipp64fc))));
}

void ippsFree(void* ptr) {
    if (ptr == nullptr) return;
    BlockHeader* h = headerOf(ptr);
    if (h->finalizer) h->finalizer(ptr);
    std::free(h);
}

IppStatus ippsZero_16sc(Ipp16sc* dst, int64_t len) {
    if (dst == nullptr) return ippStsNullPtrErr;
    if (len <= 0) return ippStsSizeErr;
    std::memset(static_cast<void*>(dst), 0, static_cast<size_t>(len) * sizeof(Ipp16sc));
    return ippStsNoErr;
}

IppStatus ippsZero_64fc(Ipp64fc* dst, int64_t len) {
    if (dst == nullptr) return ippStsNullPtrErr;
    if (len <= 0) return ippStsSizeErr;
    std::memset(static_cast<void*>(dst), 0, static_cast<size_t>(len) * sizeof(Ipp64fc));
    return ippStsNoErr;
}

IppStatus ippsCopy_64fc(const Ipp64fc* src, Ipp64fc* dst, int64_t len) {
    if (src == nullptr || dst == nullptr) return ippStsNullPtrErr;
    if (len <= 0) return ippStsSizeErr;
    std::memcpy(static_cast<void*>(dst), src, static_cast<size_t>(len) * sizeof(Ipp64fc));
    return ippStsNoErr;
}

}  // namespace corvane::ipp
