#include "generators/noise_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ipp/ipp_buffer.h"
#include "ipp/ipps.h"
#include "kernels/kernels.h"
#include "parallel/thread_shortfall.h"
#include "parallel/worker_pool.h"
#include "samples/sample_formats.h"

namespace corvane {

namespace {
constexpr int32_t kBlock = NoisePipeline::kBlock;
constexpr int32_t kRun = 2048;  // values per stream made and stored at once, as the plain loop does
constexpr int32_t kTwistGroups = Mt19937::kStateSize / 16;
constexpr int32_t kSpare = 4 * kTwistGroups + 4;  // one twist's candidates, the kernel's overrun included
constexpr int32_t kCapacity = kBlock / 2 + kSpare;
// Two streams' draws keep about four workers busy; more only add blocks in flight.
constexpr int kMaxEmitters = 4;


// One stream's accepted candidates for one block, in order. Their s is
// formed again where it is needed, as the kernel forms it (no contraction
// in this library): a third less to pass between threads.
struct Candidates {
    double* u = nullptr;
    double* v = nullptr;
};

// A stream's candidates, a whole twist at a time; those beyond a block's
// need are kept for the next block. Each on its own cache lines: the two
// streams are drawn on two threads.
class alignas(64) CandidateStream {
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

struct NoisePipeline::Slot {
    IppBuffer<double2> memory;   // [4 kCapacity + 3 kRun]: u, v of each stream, then a run's values and s
    IppBuffer<ipp::Ipp8u> records;    // [kBlock] records of any format
    Candidates c[2];
    double* values = nullptr;  // [2 kRun]
    double* s = nullptr;       // [kRun]
    // Guarded by the run's mutex:
    int64_t block = 0;  // the block the slot holds or takes next
    int drawn = 0;      // streams drawn for it
    bool made = false;  // its records are ready
};

NoisePipeline::NoisePipeline(int threads) {
    producers_ = threads >= 5 ? 2 : 1;
    emitters_ = std::min(std::max(threads - 1 - producers_, 0), kMaxEmitters);
}

NoisePipeline::~NoisePipeline() = default;

bool NoisePipeline::allocate() {
    const int count = emitters_ + 4;  // the ones being made, drawn, written, and slack for the draws to run ahead
    slots_.clear();
    for (int k = 0; k < count; ++k) {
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
        slot->block = k;
        slots_.push_back(std::move(slot));
    }
    return true;
}

Status NoisePipeline::run(OutputSet& out, Mt19937& gx, Mt19937& gy, const NormalSource& sx, const NormalSource& sy,
                          int64_t total, int64_t progressEvery, const JobOptions& options) {
    const auto slotCount = static_cast<int64_t>(slots_.size());
    const int64_t blocks = (total + kBlock - 1) / kBlock;
    auto slotOf = [&](int64_t b) -> Slot& { return *slots_[static_cast<size_t>(b % slotCount)]; };
    auto sizeOf = [&](int64_t b) { return static_cast<int32_t>(std::min<int64_t>(kBlock, total - b * kBlock)); };
    const int64_t recordBytes = bytesPerSample(options.storage.format);
    auto make = [&](int64_t b) {
        Slot& slot = slotOf(b);
        const int32_t m = sizeOf(b);
        for (int32_t i = 0; i < m; i += kRun) {
            const int32_t r = std::min(kRun, m - i);
            valuesOf(slot.c[0], i / 2, r, sx, slot.s, slot.values);
            valuesOf(slot.c[1], i / 2, r, sy, slot.s, slot.values + kRun);
            storeParts(options.storage, slot.values, slot.values + kRun, r, slot.records.get() + i * recordBytes);
        }
    };

    std::mutex mutex;
    std::condition_variable freed, ready;  // a slot free for its next block; a block drawn or made
    bool stop = false, go = false;  // the draws start once every drawing thread has
    CandidateStream streams[2] = {CandidateStream(gx), CandidateStream(gy)};
    auto draw = [&](std::initializer_list<int> which) {
        for (int64_t b = 0; b < blocks; ++b) {
            Slot& slot = slotOf(b);
            {
                std::unique_lock<std::mutex> lock(mutex);
                freed.wait(lock, [&] { return stop || (go && slot.block == b); });
                if (stop) return;
            }
            for (int z : which) streams[z].fill(slot.c[z], (sizeOf(b) + 1) / 2);
            {
                std::lock_guard<std::mutex> lock(mutex);
                slot.drawn += static_cast<int>(which.size());
            }
            ready.notify_one();
        }
    };

    // Declared last: on every return the draws stop and are joined first,
    // then the workers finish what they were given, before anything they use goes.
    WorkerPool pool(emitters_);
    struct Producers {
        std::mutex& mutex;
        std::condition_variable& freed;
        bool& stop;
        std::vector<std::thread> threads;
        void join() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stop = true;
            }
            freed.notify_all();
            for (std::thread& t : threads)
                if (t.joinable()) t.join();
        }
        ~Producers() { join(); }
    } producers{mutex, freed, stop, {}};
    try {
        if (producers_ == 2) {
            producers.threads.emplace_back([&] { draw({0}); });
            producers.threads.emplace_back([&] { draw({1}); });
        } else {
            producers.threads.emplace_back([&] { draw({0, 1}); });
        }
    } catch (const std::system_error& e) {
        recordThreadShortfall(producers_, static_cast<int>(producers.threads.size()));
        producers.join();
        threadsUnavailable_ = true;
        return Status::resource(std::string("cannot start the noise streams' threads: ") + e.what());
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    freed.notify_all();

    int64_t handedOut = 0;  // blocks given to the workers
    for (int64_t b = 0; b < blocks; ++b) {
        Slot& slot = slotOf(b);
        for (bool madeHere = false; !madeHere;) {
            int64_t drawnUpTo = handedOut;
            bool made = false, drawn = false;
            {
                std::unique_lock<std::mutex> lock(mutex);
                const int64_t inFlight = std::min(blocks, b + slotCount);
                ready.wait(lock, [&] {
                    if (emitters_ > 0) return slot.made || (handedOut < inFlight && slotOf(handedOut).drawn == 2);
                    return slot.drawn == 2;
                });
                if (emitters_ > 0)
                    while (drawnUpTo < inFlight && slotOf(drawnUpTo).drawn == 2) ++drawnUpTo;
                made = slot.made;
                drawn = slot.drawn == 2;
            }
            for (; handedOut < drawnUpTo; ++handedOut) {
                pool.submit([&, h = handedOut] {
                    make(h);
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        slotOf(h).made = true;
                    }
                    ready.notify_one();
                });
            }
            if (emitters_ == 0 && drawn) make(b);
            madeHere = made || (emitters_ == 0 && drawn);
        }
        const int32_t m = sizeOf(b);
        if (Status s = out.appendBytes(0, slot.records.get(), m * recordBytes); !s) return s;  // the failed append left the output empty
        const int64_t done = b * kBlock + m;
        if ((done % progressEvery == 0 || done == total) && !keepGoing(options, done, total)) {
            producers.join();
            out.abandon();
            return Status::interrupted();
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            slot.block = b + slotCount;
            slot.drawn = 0;
            slot.made = false;
        }
        freed.notify_all();
    }
    return out.close();
}

}  // namespace corvane
