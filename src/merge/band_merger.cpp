#include "merge/band_merger.h"

#include <algorithm>
#include <bit>
#include <string>

#include "ipp/ipps.h"
#include "parallel/background_step.h"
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

bool BandMerger::prepare(int threads, const Storage& storage) {
    storage_ = storage;
    const int32_t n = layout_.bandLength, w = layout_.wideLength;
    const bool separate = !layout_.inPlace();
    const int copies = threads > 1 ? 2 : 1;
    for (int k = 0; k < copies; ++k) {
        raw_[k].reset(ippsMalloc_16sc(n));
        staging_[k].reset(ippsMalloc_8u(w * bytesPerSample(storage.format)));
        if (!raw_[k] || !staging_[k]) return false;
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

Status BandMerger::run(std::span<IqReader> inputs, std::span<const int64_t> bandStarts, OutputSet& out,
                             int64_t sampleCount, const JobOptions& options) {
    const int32_t n = layout_.bandLength, w = layout_.wideLength;
    double2* bandTime = layout_.inPlace() ? bandSpec_.get() : bandTime_.get();
    double2* wideTime = layout_.inPlace() ? wideSpec_.get() : wideTime_.get();
    // The wide transform of the FFT layouts is split: its spectrum is put
    // together in the split order and its element-wise passes go in spans or
    // ride on the transforms' passes.
    const bool split = wide_->split() != nullptr;
    const int threads = jobThreads(options);
    WorkerPool pool(split ? threads - 1 : 0);
    WorkerPool* helpers = threads > 1 ? &pool : nullptr;
    auto spans = [&](int64_t length, const std::function<void(int64_t, int64_t)>& step) { inSpans(&pool, length, step); };

    const int64_t total = layout_.samplesMerged(sampleCount);
    const auto bands = static_cast<int64_t>(inputs.size());
    const int64_t reads = (total + n - 1) / n * bands;
    auto blockLength = [&](int64_t block) { return static_cast<int32_t>(std::min<int64_t>(n, total - block * n)); };
    // Read i is block i / bands of input i % bands.
    auto read = [&inputs, bands, blockLength](int64_t i, short2* into) {
        const int32_t blockLen = blockLength(i / bands);
        const auto b = static_cast<size_t>(i % bands);
        int64_t got = 0;
        if (Status s = inputs[b].read(into, blockLen, got); !s) return s;
        // Every input held sampleCount samples when it was measured.
        if (got < blockLen)
            return Status::file("input " + std::to_string(b + 1) + " ended early: it shrank during the merge");
        return Status::ok();
    };

    // With two copies of the records, read i + 1 runs while read i is
    // transformed, and block k - 1 is written while block k is computed;
    // progress is reported here once a block is appended, as on one thread.
    // Both steps are waited for before the output is abandoned.
    const bool overlap = raw_[1] != nullptr;
    auto raw = [&](int64_t i) { return raw_[overlap ? i % 2 : 0].get(); };
    auto staging = [&](int64_t block) { return staging_[overlap ? block % 2 : 0].get(); };
    BackgroundStep reader, writer;
    auto fail = [&](Status s) {
        reader.wait();
        writer.wait();
        out.abandon();
        return s;
    };
    // The first read goes on while the pages are made.
    if (overlap && reads > 0) reader.start([&read, &raw] { return read(0, raw(0)); });
    if (helpers && split) {
        // The transforms' strips touch every page of their arrays at once:
        // first touches from many threads would queue on the page tables,
        // so the pages are made here, each thread its own stretch.
        spans(n, [&](int64_t a, int64_t b) { ippsZero_64fc(bandSpec_.get() + a, b - a); });
        for (int k = 0; k < 2; ++k)
            if (Ipp8u* p = staging_[k].get()) {
                const int64_t bytes = bytesPerSample(storage_.format);
                spans(w, [&](int64_t a, int64_t b) { std::fill(p + a * bytes, p + b * bytes, Ipp8u{0}); });
            }
    }

    int64_t written = 0, done = 0, reported = 0;
    for (int64_t block = 0; done < total; ++block) {
        const int32_t blockLen = blockLength(block);
        // The split inverse leaves the wide spectrum zeroed for the next block.
        if (block == 0 || !split) spans(w, [&](int64_t a, int64_t b) { ippsZero_64fc(wideSpec_.get() + a, b - a); });
        for (int64_t b = 0; b < bands; ++b) {
            const int64_t i = block * bands + b;
            short2* records = raw(i);
            if (Status s = overlap ? reader.wait() : read(i, records); !s) return fail(s);
            if (overlap && i + 1 < reads) reader.start([&read, &raw, i] { return read(i + 1, raw(i + 1)); });
            const auto at = static_cast<size_t>(b);
            if (split && band_->split()) {
                // The conversion and padding ride on the first pass.
                const SplitFft& fft = *band_->split();
                fft.forwardColumns(bandSpec_.get(), helpers, [&](int64_t from, double2* run) {
                    const int64_t count = std::clamp<int64_t>(blockLen - from, 0, SplitFft::kStrip);
                    fromStored(records + from, run, count);
                    std::fill(run + count, run + SplitFft::kStrip, double2{0.0, 0.0});
                });
                // Each bundle of rows goes to its wide places as soon as it
                // is transformed. A later band overwrites an element an
                // earlier one shares with it.
                fft.eachBundle(helpers, [&](int64_t first) {
                    fft.forwardRows(bandSpec_.get(), first);
                    placeRows(bandStarts[at], first / fft.columns(), SplitFft::kStrip);
                });
                continue;
            }
            spans(n, [&](int64_t a, int64_t e) {
                const int64_t filled = std::clamp<int64_t>(blockLen, a, e);
                fromStored(records + a, bandTime + a, filled - a);
                ippsZero_64fc(bandTime + filled, e - filled);
            });
            if (band_->forward(bandTime, bandSpec_.get()) != 0)
                return fail(Status::resource("a band transform failed"));
            if (split) {
                // A later band overwrites an element an earlier one shares with it.
                pool.forEach(placementRows(), [&](int64_t r) { placeRows(bandStarts[at], r, 1); });
                continue;
            }
            centreSpectrum(bandSpec_.get(), n);
            // A later band overwrites an element an earlier one shares with it.
            ippsCopy_64fc(bandSpec_.get(), wideSpec_.get() + bandStarts[at], n);
        }

        const int32_t m = layout_.outputSamples(blockLen);
        Ipp8u* stored = staging(block);
        const int64_t recordBytes = bytesPerSample(storage_.format);
        if (split) {
            // The split inverse leaves its 1/W to the scale, which with the
            // storing rides on its last pass.
            const double scale = layout_.scale / static_cast<double>(w);
            const SplitFft& fft = *wide_->split();
            fft.eachBundle(helpers, [&](int64_t first) { fft.inverseRows(wideSpec_.get(), first); });
            fft.inverseColumns(wideSpec_.get(), helpers, [&](int64_t from, double2* run) {
                const int64_t count = std::min<int64_t>(m - from, SplitFft::kStrip);
                if (count <= 0) return;
                // The products storeScaled forms, stored by the vector kernel.
                for (int64_t k = 0; k < count; ++k) run[k] = {run[k].x * scale, run[k].y * scale};
                store(storage_, run, stored + from * recordBytes, count);
            }, true);
        } else {
            uncentreSpectrum(wideSpec_.get(), w);
            if (wide_->inverse(wideSpec_.get(), wideTime) != 0)
                return fail(Status::resource("the wide transform failed"));
            spans(m, [&](int64_t a, int64_t b) {
                storeScaled(wideTime + a, stored + a * recordBytes, static_cast<int32_t>(b - a), layout_.scale, storage_);
            });
        }
        done += blockLen;
        written += m;
        if (!overlap) {
            if (Status s = out.appendBytes(0, stored, m * recordBytes); !s) return fail(s);
            if (!keepGoing(options, done, total)) return fail(Status::interrupted());
            continue;
        }
        if (Status s = writer.wait(); !s) return fail(s);
        if (block > 0 && !keepGoing(options, reported, total)) return fail(Status::interrupted());
        writer.start([&out, stored, m, recordBytes] { return out.appendBytes(0, stored, m * recordBytes); });
        reported = done;
    }
    if (Status s = writer.wait(); !s) return fail(s);
    if (overlap && total > 0 && !keepGoing(options, total, total)) return fail(Status::interrupted());
    if (Status s = out.close(); !s) return fail(s);
    return Status::ok();
}

}  // namespace corvane
