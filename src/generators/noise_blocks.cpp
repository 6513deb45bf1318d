#include "generators/noise_blocks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ipp/ipp_buffer.h"
#include "ipp/ipps.h"
#include "kernels/kernels.h"
#include "samples/sample_formats.h"

namespace corvane {

namespace {
constexpr int32_t kBlock = NoiseBlocks::kBlock;
constexpr int32_t kRun = 2048;  // values per stream made and stored at once, as the plain loop does
constexpr int32_t kTwistGroups = Mt19937::kStateSize / 16;
constexpr int32_t kSpare = 4 * kTwistGroups + 4;  // one twist's candidates, the kernel's overrun included
constexpr int32_t kCapacity = kBlock / 2 + kSpare;

// One stream's accepted candidates for one block, in order. Their s is
// formed again where it is needed, as the kernel forms it (no contraction
// in this library): a third less to pass between threads.
struct Candidates {
    double* u = nullptr;
    double* v = nullptr;
};

// Values [2 first, 2 first + n) of a stream, n <= kRun, as drawMany gives
// them: an odd count's last value from its pair's first alone. s: room for
// kRun / 2 + 1 values.
void valuesOf(const Candidates& c, int32_t first, int32_t n, const NormalSource& src, double* s, double* out) {
    const double* u = c.u + first;
    const double* v = c.v + first;
    const int32_t pairs = (n + 1) / 2;
    for (int32_t i = 0; i < pairs; ++i) {
        const double uu = u[i] * u[i], vv = v[i] * v[i];
        s[i] = uu + vv;
    }
    src.emit(u, v, s, n, out, nullptr);
}
}  // namespace

// A stream's candidates, a whole twist at a time; those beyond a block's
// need are kept for the next block. Each on its own cache lines: the two
// streams are drawn on two threads.
class alignas(64) NoiseBlocks::CandidateStream {
public:
    explicit CandidateStream(Mt19937& g) : g_(g), s_(static_cast<size_t>(kCapacity)) {}

    void fill(const Candidates& c, int32_t need) {
        const kernels::Table& k = kernels::table();
        int32_t n = std::min(left_, need);
        take(c, n);
        while (n < need) {
            const uint32_t* w = nextTwist();
            // Whole twists only: the candidates never straddle one.
            int32_t used = 0;
            n += k.polarAccepted(w, kTwistGroups, 4 * kTwistGroups, c.u + n, c.v + n, s_.data() + n, &used);
        }
        if (n > need) {
            left_ = n - need;
            std::memcpy(u_, c.u + need, sizeof(double) * static_cast<size_t>(left_));
            std::memcpy(v_, c.v + need, sizeof(double) * static_cast<size_t>(left_));
        }
    }

private:
    const uint32_t* nextTwist() {
        int avail = 0;
        const uint32_t* w = g_.pending(avail);  // a fresh generator: all 624
        g_.consume(avail);
        return w;
    }

    // The first n kept candidates to the front of c, the rest moved up.
    void take(const Candidates& c, int32_t n) {
        const auto bytes = sizeof(double) * static_cast<size_t>(n);
        const auto rest = sizeof(double) * static_cast<size_t>(left_ - n);
        std::memcpy(c.u, u_, bytes);
        std::memcpy(c.v, v_, bytes);
        std::memmove(u_, u_ + n, rest);
        std::memmove(v_, v_ + n, rest);
        left_ -= n;
    }

    Mt19937& g_;
    std::vector<double> s_;  // [kCapacity] the kernel's s, not kept
    double u_[kSpare], v_[kSpare];
    int32_t left_ = 0;
};

struct NoiseBlocks::Slot {
    IppBuffer<double2> memory;   // [4 kCapacity + 3 kRun]: u, v of each stream, then a run's values and s
    IppBuffer<ipp::Ipp8u> records;  // [kBlock] records of any format
    Candidates c[2];
    double* values = nullptr;  // [2 kRun]
    double* s = nullptr;       // [kRun]
};

NoiseBlocks::NoiseBlocks(Mt19937& gx, Mt19937& gy, const NormalSource& sx, const NormalSource& sy, int64_t total,
                         const Storage& storage)
    : sx_(sx), sy_(sy), total_(total), storage_(storage) {
    streams_[0] = std::make_unique<CandidateStream>(gx);
    streams_[1] = std::make_unique<CandidateStream>(gy);
}

NoiseBlocks::~NoiseBlocks() = default;

bool NoiseBlocks::allocate(int slots) {
    slots_.clear();
    for (int k = 0; k < slots; ++k) {
        auto slot = std::make_unique<Slot>();
        slot->memory.reset(ipp::ippsMalloc_64fc((4 * kCapacity + 3 * kRun) / 2));
        slot->records.reset(ipp::ippsMalloc_8u(kBlock * kWidestRecord));
        if (!slot->memory || !slot->records) return false;
        double* p = &slot->memory.get()->x;
        for (Candidates& c : slot->c) {
            c.u = p;
            c.v = p + kCapacity;
            p += 2 * kCapacity;
        }
        slot->values = p;
        slot->s = p + 2 * kRun;
        slots_.push_back(std::move(slot));
    }
    return true;
}

int32_t NoiseBlocks::sizeOf(int64_t block) const {
    return static_cast<int32_t>(std::min<int64_t>(kBlock, total_ - block * kBlock));
}

void NoiseBlocks::draw(int stream, int slot, int64_t block) {
    streams_[stream]->fill(slots_[size_t(slot)]->c[stream], (sizeOf(block) + 1) / 2);
}

void NoiseBlocks::make(int slotIndex, int64_t block) {
    Slot& slot = *slots_[size_t(slotIndex)];
    const int32_t m = sizeOf(block);
    const int64_t bytes = recordBytes();
    for (int32_t i = 0; i < m; i += kRun) {
        const int32_t r = std::min(kRun, m - i);
        valuesOf(slot.c[0], i / 2, r, sx_, slot.s, slot.values);
        valuesOf(slot.c[1], i / 2, r, sy_, slot.s, slot.values + kRun);
        storeParts(storage_, slot.values, slot.values + kRun, r, slot.records.get() + i * bytes);
    }
}

const void* NoiseBlocks::records(int slot) const { return slots_[size_t(slot)]->records.get(); }

int64_t NoiseBlocks::recordBytes() const { return bytesPerSample(storage_.format); }

}  // namespace corvane
