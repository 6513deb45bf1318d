#include "merge/band_merger.h"

#include <algorithm>
#include <bit>
#include <string>

#include "ipp/ipps.h"
#include "parallel/block_pipeline.h"
#include "parallel/worker_pool.h"
#include "samples/conversion.h"
#include "samples/sample_formats.h"

namespace corvane {

using namespace ipp;

namespace {

void storeScaled(const double2* in, void* out, int32_t n, double scale, const Storage& storage) {
    if (storage.plain()) {
        auto* o = static_cast<short2*>(out);
        for (int32_t i = 0; i < n; ++i) o[i] = {toStored(in[i].x * scale), toStored(in[i].y * scale)};
        return;
    }
    constexpr int32_t kRun = 256;
    double2 run[kRun];
    for (int32_t i = 0; i < n; i += kRun) {
        const int32_t m = std::min(kRun, n - i);
        for (int32_t k = 0; k < m; ++k) run[k] = {in[i + k].x * scale, in[i + k].y * scale};
        store(storage, run, static_cast<char*>(out) + i * bytesPerSample(storage.format), m);
    }
}

}  // namespace

void centreSpectrum(double2* v, int32_t n) { std::rotate(v, v + (n - n / 2), v + n); }
void uncentreSpectrum(double2* v, int32_t n) { std::rotate(v, v + n / 2, v + n); }

bool BandMerger::prepare(int threads, std::span<const SampleFormat> formats, const Storage& storage) {
    storage_ = storage;
    const size_t bands = formats.size();
    int64_t widest = kBytesPerSample;
    for (SampleFormat f : formats) widest = std::max(widest, bytesPerSample(f));
    const int32_t n = layout_.bandLength, w = layout_.wideLength;
    const bool separate = !layout_.inPlace();
    // With threads, input blocks are read ahead while one is transformed,
    // and merged blocks written while the next is made: a few reads in
    // flight, and the staging of every merged block they reach.
    slots_ = threads > 1 ? 4 : 1;
    const auto perBlock = static_cast<int64_t>(std::max<size_t>(bands, 1));
    raw_.resize(size_t(slots_));
    staging_.resize(size_t((slots_ - 1 + perBlock - 1) / perBlock + 1));
    for (auto& r : raw_) {
        r.reset(ippsMalloc_8u(n * widest));
        if (!r) return false;
    }
    for (auto& st : staging_) {
        st.reset(ippsMalloc_8u(w * bytesPerSample(storage.format)));
        if (!st) return false;
    }
    if (separate) bandTime_.reset(ippsMalloc_64fc(n));
    bandSpec_.reset(ippsMalloc_64fc(n));
    wideSpec_.reset(ippsMalloc_64fc(w));
    if (separate) wideTime_.reset(ippsMalloc_64fc(w));
    if (!bandSpec_ || !wideSpec_ || (separate && (!bandTime_ || !wideTime_))) return false;
    // Buffers first: the planner's own memory is small next to them.
    const auto family = layout_.engine == MergeEngine::Fft ? Transform::Family::PowerOfTwo : Transform::Family::AnyLength;
    band_ = std::make_unique<Transform>(family, n, true);
    wide_ = std::make_unique<Transform>(family, w, true);
    return band_->status() == 0 && wide_->status() == 0;
}

void BandMerger::placeRows(int64_t bandStart, int64_t firstRow, int64_t rows) {
    // Band bin q goes to centred position c = (q + N/2) mod N, then to wide
    // centred position bandStart + c, which uncentring makes wide bin
    // (bandStart + c + W/2) mod W.
    const int64_t n = layout_.bandLength, w = layout_.wideLength;
    const SplitFft& wide = *wide_->split();
    const SplitFft* band = band_->split();
    const double2* src = bandSpec_.get();
    double2* dst = wideSpec_.get();
    // Runs along the band's array, the wide positions a few rows apart.
    // Both lengths are powers of two.
    const int64_t cols = n / placementRows();
    for (int64_t r = firstRow; r < firstRow + rows; ++r)
        for (int64_t k = 0; k < cols; ++k) {
            const int64_t at = r * cols + k;
            const int64_t q = band ? r + band->rows() * k : at;
            const int64_t c = (q + n / 2) & (n - 1);
            dst[wide.position((bandStart + c + w / 2) & (w - 1))] = src[at];
        }
}

int64_t BandMerger::placementRows() const {
    return band_->split() ? band_->split()->rows() : std::min<int64_t>(64, layout_.bandLength);
}

Status BandMerger::readBlock(IqReader& input, size_t band, void* into, int32_t blockLen) {
    int64_t got = 0;
    if (Status s = input.readStored(into, blockLen, got); !s) return s;
    // Every input held sampleCount samples when it was measured.
    if (got < blockLen)
        return Status::file("input " + std::to_string(band + 1) + " ended early: it shrank during the merge");
    return Status::ok();
}

Status BandMerger::transformBand(const void* records, SampleFormat format, int32_t blockLen, int64_t bandStart,
                                 WorkerPool* helpers) {
    const int32_t n = layout_.bandLength;
    const auto* bytes = static_cast<const char*>(records);
    const int64_t recordBytes = bytesPerSample(format);
    const bool split = wide_->split() != nullptr;
    double2* bandTime = layout_.inPlace() ? bandSpec_.get() : bandTime_.get();
    if (split && band_->split()) {
        // The conversion and padding ride on the first pass.
        const SplitFft& fft = *band_->split();
        fft.forwardColumns(bandSpec_.get(), helpers, [&](int64_t from, double2* run) {
            const int64_t count = std::clamp<int64_t>(blockLen - from, 0, SplitFft::kStrip);
            fromFormat(format, bytes + from * recordBytes, run, count);
            std::fill(run + count, run + SplitFft::kStrip, double2{0.0, 0.0});
        });
        // Each bundle of rows goes to its wide places as soon as it is
        // transformed. A later band overwrites an element an earlier one
        // shares with it.
        fft.eachBundle(helpers, [&](int64_t first) {
            fft.forwardRows(bandSpec_.get(), first);
            placeRows(bandStart, first / fft.columns(), SplitFft::kStrip);
        });
        return Status::ok();
    }
    inSpans(helpers, n, [&](int64_t a, int64_t e) {
        const int64_t filled = std::clamp<int64_t>(blockLen, a, e);
        fromFormat(format, bytes + a * recordBytes, bandTime + a, filled - a);
        ippsZero_64fc(bandTime + filled, e - filled);
    });
    if (band_->forward(bandTime, bandSpec_.get()) != 0) return Status::resource("a band transform failed");
    if (split) {
        // A later band overwrites an element an earlier one shares with it.
        if (helpers)
            helpers->forEach(placementRows(), [&](int64_t r) { placeRows(bandStart, r, 1); });
        else
            for (int64_t r = 0; r < placementRows(); ++r) placeRows(bandStart, r, 1);
        return Status::ok();
    }
    centreSpectrum(bandSpec_.get(), n);
    // A later band overwrites an element an earlier one shares with it.
    ippsCopy_64fc(bandSpec_.get(), wideSpec_.get() + bandStart, n);
    return Status::ok();
}

Status BandMerger::inverseInto(Ipp8u* stored, int32_t m, WorkerPool* helpers) {
    const int32_t w = layout_.wideLength;
    const int64_t recordBytes = bytesPerSample(storage_.format);
    if (const SplitFft* split = wide_->split()) {
        // The split inverse leaves its 1/W to the scale, which with the
        // storing rides on its last pass.
        const double scale = layout_.scale / static_cast<double>(w);
        const SplitFft& fft = *split;
        fft.eachBundle(helpers, [&](int64_t first) { fft.inverseRows(wideSpec_.get(), first); });
        fft.inverseColumns(wideSpec_.get(), helpers, [&](int64_t from, double2* run) {
            const int64_t count = std::min<int64_t>(m - from, SplitFft::kStrip);
            if (count <= 0) return;
            // The products storeScaled forms, stored by the vector kernel.
            for (int64_t k = 0; k < count; ++k) run[k] = {run[k].x * scale, run[k].y * scale};
            store(storage_, run, stored + from * recordBytes, count);
        }, true);
        return Status::ok();
    }
    double2* wideTime = layout_.inPlace() ? wideSpec_.get() : wideTime_.get();
    uncentreSpectrum(wideSpec_.get(), w);
    if (wide_->inverse(wideSpec_.get(), wideTime) != 0) return Status::resource("the wide transform failed");
    inSpans(helpers, m, [&](int64_t a, int64_t b) {
        storeScaled(wideTime + a, stored + a * recordBytes, static_cast<int32_t>(b - a), layout_.scale, storage_);
    });
    return Status::ok();
}

Status BandMerger::run(std::span<IqReader> inputs, std::span<const int64_t> bandStarts, OutputSet& out,
                       int64_t sampleCount, const JobOptions& options) {
    const int32_t n = layout_.bandLength, w = layout_.wideLength;
    // The wide transform of the FFT layouts is split: its spectrum is put
    // together in the split order and its element-wise passes go in spans or
    // ride on the transforms' passes.
    const bool split = wide_->split() != nullptr;
    const int threads = jobThreads(options);
    WorkerPool pool(split ? threads - 1 : 0);
    WorkerPool* helpers = threads > 1 ? &pool : nullptr;
    auto spans = [&](int64_t length, const std::function<void(int64_t, int64_t)>& step) { inSpans(&pool, length, step); };

    const int64_t total = layout_.samplesMerged(sampleCount);
    const size_t bands = inputs.size();
    const int64_t blocks = (total + n - 1) / n;
    auto blockLength = [&](int64_t block) { return static_cast<int32_t>(std::min<int64_t>(n, total - block * n)); };
    if (helpers && split) {
        // The transforms' strips touch every page of their arrays at once:
        // first touches from many threads would queue on the page tables,
        // so the pages are made here, each thread its own stretch.
        spans(n, [&](int64_t a, int64_t b) { ippsZero_64fc(bandSpec_.get() + a, b - a); });
        const int64_t bytes = bytesPerSample(storage_.format);
        for (auto& st : staging_)
            spans(w, [&, p = st.get()](int64_t a, int64_t b) { std::fill(p + a * bytes, p + b * bytes, Ipp8u{0}); });
    }

    // Read i is block i / bands of input i % bands: each read in order,
    // transformed into the one wide spectrum in order, and after a block's
    // last input the wide spectrum is turned back and written in order; a
    // read waits for the report of the read `slots` before it, and each
    // merged block in flight has a staging of its own.
    BlockPipeline pipeline(slots_, slots_);
    auto lastOfBlock = [bands](int64_t i) { return i % int64_t(bands) == int64_t(bands) - 1; };
    auto staging = [&](int64_t i) { return staging_[size_t(i / int64_t(bands)) % staging_.size()].get(); };
    using Order = BlockPipeline::Order;
    const std::vector<BlockPipeline::Step> steps{
        {Order::Stream, [&](int slot, int64_t i) {
             const auto b = size_t(i % int64_t(bands));
             return readBlock(inputs[b], b, raw_[size_t(slot)].get(), blockLength(i / int64_t(bands)));
         }},
        {Order::Stream, [&](int slot, int64_t i) {
             const int64_t block = i / int64_t(bands);
             const auto b = size_t(i % int64_t(bands));
             // The split inverse leaves the wide spectrum zeroed for the next block.
             if (b == 0 && (block == 0 || !split))
                 spans(w, [&](int64_t a, int64_t e) { ippsZero_64fc(wideSpec_.get() + a, e - a); });
             if (Status s = transformBand(raw_[size_t(slot)].get(), inputs[b].format(), blockLength(block),
                                          bandStarts[b], helpers);
                 !s)
                 return s;
             if (!lastOfBlock(i)) return Status::ok();
             return inverseInto(staging(i), layout_.outputSamples(blockLength(block)), helpers);
         }},
        {Order::Stream, [&](int, int64_t i) {
             if (!lastOfBlock(i)) return Status::ok();
             return out.appendBytes(0, staging(i),
                                    layout_.outputSamples(blockLength(i / int64_t(bands))) * bytesPerSample(storage_.format));
         }},
    };
    int64_t done = 0;
    const Status s = pipeline.run(blocks * int64_t(bands), steps, [&](int64_t i) {
        if (!lastOfBlock(i)) return true;
        done += blockLength(i / int64_t(bands));
        return keepGoing(options, done, total);
    });
    if (!s) {
        out.abandon();
        return s;
    }
    if (Status c = out.close(); !c) {
        out.abandon();
        return c;
    }
    return Status::ok();
}

}  // namespace corvane
