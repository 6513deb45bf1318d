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
    void* raw;  // what the allocator gave
};
static_assert(sizeof(BlockHeader) == kAlignment);

BlockHeader* headerOf(void* p) { return static_cast<BlockHeader*>(p) - 1; }
}  // namespace

void setFinalizer(void* block, void (*finalizer)(void*)) { headerOf(block)->finalizer = finalizer; }

Ipp8u* ippsMalloc_8u(int64_t len) {
    if (len < 0 || static_cast<uint64_t>(len) > (uint64_t{1} << 46)) return nullptr;
    const size_t data = ((static_cast<size_t>(len) + kAlignment - 1) / kAlignment) * kAlignment;
    // Blocks and spectra of many MiB: huge pages where the system gives them
    // on request. The transforms' strips touch a page per row, and with
    // 4 KiB pages each touch would miss the TLB; first touches fault, and
    // the release frees, 512 times fewer pages. Such a block starts on a
    // huge page, its header in the small page before, so that all of it
    // but a tail under 2 MiB can be huge. Only a hint: without it the block
    // is the same.
    constexpr size_t kHuge = size_t{1} << 21;
    const bool huge = data >= kHuge;
    const size_t lead = huge ? kHuge : sizeof(BlockHeader);
    // posix_memalign: aligned_alloc wants the size a multiple of the alignment.
    void* raw = nullptr;
    if (::posix_memalign(&raw, huge ? kHuge : kAlignment, lead + data) != 0) return nullptr;
    auto* start = static_cast<unsigned char*>(raw) + lead;
    if (huge) (void)::madvise(start, data & ~(kHuge - 1), MADV_HUGEPAGE);
    auto* h = new (start - sizeof(BlockHeader)) BlockHeader{nullptr, raw};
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
    std::free(h->raw);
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
