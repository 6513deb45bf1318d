#include "merge/band_merger.h"

#include <algorithm>
#include <bit>
#include <string>

#include "ipp/ipps.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"

namespace corvane {

using namespace ipp;

namespace {

constexpr int kDivideInverseByN = IPP_FFT_DIV_INV_BY_N;
constexpr int kFastHint = ippAlgHintFast;

void storeScaled(const double2* in, short2* out, int32_t n, double scale) {
    for (int32_t i = 0; i < n; ++i) out[i] = {toStored(in[i].x * scale), toStored(in[i].y * scale)};
}

}  // namespace

void centreSpectrum(double2* v, int32_t n) { std::rotate(v, v + (n - n / 2), v + n); }
void uncentreSpectrum(double2* v, int32_t n) { std::rotate(v, v + n / 2, v + n); }

bool MergeTransform::plan(bool powerOfTwo, int32_t length) {
    const int order = std::countr_zero(static_cast<uint32_t>(length));
    if (powerOfTwo && order >= kSplitOrder) {
        split_ = std::make_unique<SplitFft>(order);
        return split_->planned();
    }
    if (powerOfTwo) {
        fft_ = std::make_unique<IfeCTCFFT>();
        return fft_->init(std::countr_zero(static_cast<uint32_t>(length)), kDivideInverseByN, kFastHint) == 0;
    }
    dft_ = std::make_unique<IfeCTCDFT>();
    return dft_->init(length, kDivideInverseByN, kFastHint) == 0;
}

int MergeTransform::forward(const double2* src, double2* dst) {
    if (fft_) return src == dst ? fft_->forwardInPlace(dst) : fft_->forward(src, dst);
    return dft_->forward(src, dst);
}

int MergeTransform::inverse(const double2* src, double2* dst) {
    if (fft_) return src == dst ? fft_->inverseInPlace(dst) : fft_->inverse(src, dst);
    return dft_->inverse(src, dst);
}

void BandMerger::IppFree::operator()(void* p) const { ippsFree(p); }

bool BandMerger::prepare() {
    const int32_t n = layout_.bandLength, w = layout_.wideLength;
    const bool separate = !layout_.inPlace();
    raw_.reset(ippsMalloc_16sc(n));
    if (separate) bandTime_.reset(ippsMalloc_64fc(n));
    bandSpec_.reset(ippsMalloc_64fc(n));
    staging_.reset(ippsMalloc_16sc(w));
    wideSpec_.reset(ippsMalloc_64fc(w));
    if (separate) wideTime_.reset(ippsMalloc_64fc(w));
    if (!raw_ || !bandSpec_ || !staging_ || !wideSpec_ || (separate && (!bandTime_ || !wideTime_))) return false;
    // Buffers first: the planner's own memory is small next to them.
    const bool fft = layout_.engine == MergeEngine::Fft;
    return band_.plan(fft, n) && wide_.plan(fft, w);
}

void BandMerger::placeInSplit(int64_t bandStart, WorkerPool& pool) {
    // Band bin q goes to centred position c = (q + N/2) mod N, then to wide
    // centred position bandStart + c, which uncentring makes wide bin
    // (bandStart + c + W/2) mod W.
    const int64_t n = layout_.bandLength, w = layout_.wideLength;
    const SplitFft& wide = *wide_.split();
    const SplitFft* band = band_.split();
    const double2* src = bandSpec_.get();
    double2* dst = wideSpec_.get();
    // Both lengths are powers of two.
    auto place = [&](int64_t q, int64_t from) {
        const int64_t c = (q + n / 2) & (n - 1);
        dst[wide.position((bandStart + c + w / 2) & (w - 1))] = src[from];
    };
    // Runs along the band's array, the wide positions a few rows apart.
    const int64_t rows = band ? band->rows() : std::min<int64_t>(64, n);
    const int64_t cols = n / rows;
    pool.forEach(rows, [&](int64_t r) {
        for (int64_t k = 0; k < cols; ++k) {
            const int64_t at = r * cols + k;
            place(band ? r + band->rows() * k : at, at);
        }
    });
}

MergeOutcome BandMerger::run(std::span<IqReader> inputs, std::span<const int64_t> bandStarts, OutputSet& out,
                             int64_t sampleCount, const JobOptions& options) {
    const int32_t n = layout_.bandLength, w = layout_.wideLength;
    double2* bandTime = layout_.inPlace() ? bandSpec_.get() : bandTime_.get();
    double2* wideTime = layout_.inPlace() ? wideSpec_.get() : wideTime_.get();
    auto fail = [&](int32_t code, std::string message) {
        out.abandon();
        return MergeOutcome{code, std::move(message)};
    };
    // The wide transform of the FFT layouts is split: its spectrum is put
    // together in the split order and its element-wise passes go in spans.
    const bool split = wide_.split() != nullptr;
    const int threads = jobThreads(options);
    WorkerPool pool(split ? threads - 1 : 0);
    WorkerPool* helpers = threads > 1 ? &pool : nullptr;
    constexpr int64_t kSpan = int64_t{1} << 16;
    auto spans = [&](int64_t length, auto step) {
        pool.forEach((length + kSpan - 1) / kSpan, [&](int64_t i) { step(i * kSpan, std::min(length, (i + 1) * kSpan)); });
    };

    const int64_t total = layout_.samplesMerged(sampleCount);
    int64_t written = 0;
    for (int64_t done = 0; done < total;) {
        const auto blockLen = static_cast<int32_t>(std::min<int64_t>(n, total - done));
        spans(w, [&](int64_t a, int64_t b) { ippsZero_64fc(wideSpec_.get() + a, b - a); });
        for (size_t b = 0; b < inputs.size(); ++b) {
            int64_t got = 0;
            if (Status s = inputs[b].read(raw_.get(), blockLen, got); !s) return fail(MergeFileError, s.message());
            // Every input held sampleCount samples when it was measured.
            if (got < blockLen)
                return fail(MergeFileError, "input " + std::to_string(b + 1) + " ended early: it shrank during the merge");
            spans(n, [&](int64_t a, int64_t e) {
                const int64_t filled = std::clamp<int64_t>(blockLen, a, e);
                fromStored(raw_.get() + a, bandTime + a, filled - a);
                ippsZero_64fc(bandTime + filled, e - filled);
            });
            if (split) {
                if (band_.split())
                    band_.forwardSplit(bandSpec_.get(), helpers);
                else if (band_.forward(bandTime, bandSpec_.get()) != 0)
                    return fail(MergeResourceError, "a band transform failed");
                // A later band overwrites an element an earlier one shares with it.
                placeInSplit(bandStarts[b], pool);
                continue;
            }
            if (band_.forward(bandTime, bandSpec_.get()) != 0) return fail(MergeResourceError, "a band transform failed");
            centreSpectrum(bandSpec_.get(), n);
            // A later band overwrites an element an earlier one shares with it.
            ippsCopy_64fc(bandSpec_.get(), wideSpec_.get() + bandStarts[b], n);
        }
        if (split) {
            wide_.inverseSplit(wideSpec_.get(), helpers);
        } else {
            uncentreSpectrum(wideSpec_.get(), w);
            if (wide_.inverse(wideSpec_.get(), wideTime) != 0)
                return fail(MergeResourceError, "the wide transform failed");
        }

        const int32_t m = layout_.outputSamples(blockLen);
        // The split inverse leaves its 1/W to the scale.
        const double scale = split ? layout_.scale / static_cast<double>(w) : layout_.scale;
        spans(m, [&](int64_t a, int64_t b) {
            storeScaled(wideTime + a, staging_.get() + a, static_cast<int32_t>(b - a), scale);
        });
        if (Status s = out.append(0, staging_.get(), m); !s) return fail(MergeFileError, s.message());
        written += m;
        done += blockLen;
        if (!keepGoing(options, done, total)) return fail(MergeFileError, "interrupted");
    }
    if (Status s = out.close(); !s) return fail(MergeFileError, s.message());
    return {MergeOk, "merged " + std::to_string(inputs.size()) + " inputs of " + std::to_string(total) +
                         " samples into " + std::to_string(written) + " output samples"};
}

}  // namespace corvane
