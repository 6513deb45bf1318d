#include "generators/generation_loop.h"

#include <memory>

#include "dsp/delay_stage.h"
#include "dsp/symbols.h"
#include "ipp/ipps.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"

namespace corvane {

namespace {

struct IppDeleter {
    void operator()(void* p) const { ipp::ippsFree(p); }
};
template <class T>
using IppBuffer = std::unique_ptr<T, IppDeleter>;

}  // namespace

SymbolStream::SymbolStream(const StreamSizing& sizing, Mt19937& symbolGen)
    : sizing_(sizing),
      symbolGen_(symbolGen),
      symbols_(static_cast<size_t>(sizing.blockSymbols)),
      impulseRe_(static_cast<size_t>(sizing.blockSymbols)),
      impulseIm_(static_cast<size_t>(sizing.blockSymbols)) {
    // The four impulses, from the mapping itself: symbol v is sample 4v of
    // the train that mapSymbols makes of 0, 1, 2, 3.
    const int32_t values[4] = {0, 1, 2, 3};
    double2 train[4 * kSamplesPerSymbol];
    int32_t trainLength = 0;
    mapSymbols(values, 4, kPhaseOffset, train, trainLength);
    for (int v = 0; v < 4; ++v) points_[v] = train[v * kSamplesPerSymbol];
    int32_t tapCount = 0;
    const std::vector<double> taps = designPulse(kRollOff, tapCount);
    fir_ = std::make_unique<FirStream>(taps.data(), tapCount, sizing.blockSamples, [this](double2* b, int32_t n) {
        if (!stopped_) stopped_ = !(*sink_)(b, n);
    });
}

SymbolStream::~SymbolStream() = default;

void SymbolStream::run(const Sink& sink) {
    sink_ = &sink;
    for (int64_t done = 0; done < sizing_.symbols && !stopped_;) {
        const auto m = static_cast<int32_t>(std::min<int64_t>(sizing_.blockSymbols, sizing_.symbols - done));
        drawUniformInts(symbolGen_, 0, 3, symbols_.data(), m);
        for (int32_t i = 0; i < m; ++i) {
            const double2 p = points_[symbols_[static_cast<size_t>(i)]];
            impulseRe_[static_cast<size_t>(i)] = p.x;
            impulseIm_[static_cast<size_t>(i)] = p.y;
        }
        fir_->pushImpulses(impulseRe_.data(), impulseIm_.data(), m, kSamplesPerSymbol);
        done += m;
    }
    if (!stopped_) fir_->finish();
    sink_ = nullptr;
}

Status runGeneration(const GenerationJob& job, const JobOptions& options) {
    const StreamSizing sizing = sizeStream(job.sampleRate, job.durationMs, job.orderAbove22);
    OutputSet out;
    if (sizing.symbols == 0) {
        if (Status s = out.open(job.outputs); !s) return s;
        return out.close();
    }
    OsSeedSource os;
    SeedSource& seeds = seedsOf(options, os);
    Mt19937 symbolGen(seeds.next());

    // Everything is allocated and planned before any output is opened.
    SymbolStream stream(sizing, symbolGen);
    const int32_t L = sizing.blockSamples;
    IppBuffer<double2> copy(ipp::ippsMalloc_64fc(L));    // [L] stage output, shared by the stages
    IppBuffer<short2> staging(ipp::ippsMalloc_16sc(L));  // [L] conversion, shared by the outputs
    if (!copy || !staging) return Status::resource("not enough memory for the generation buffers");
    std::vector<std::unique_ptr<DelayStage>> stages;
    for (const DelaySettings& d : job.stages) {
        auto stage = std::make_unique<DelayStage>(sizing.order);
        if (stage->status() != 0) return Status::resource("cannot plan the delay stage's transform");
        stage->sampleRate = job.sampleRate;
        stage->delay = d.delay;
        stage->freqOffset = d.freqOffset;
        stages.push_back(std::move(stage));
    }

    if (Status s = out.open(job.outputs); !s) return s;

    // A noise step whose samples are written next is done in one pass with
    // the conversion; the noisy samples are kept only if a later step reads
    // them.
    const std::vector<SinkStep>& steps = job.steps;
    auto readLater = [&](size_t from, SinkStep::Buffer b) {
        for (size_t k = from; k < steps.size(); ++k)
            if (steps[k].buffer == b || (steps[k].kind == SinkStep::Kind::Delay && b == SinkStep::Buffer::Block))
                return true;
        return false;
    };

    int64_t t = 0;  // stream index of the block the sink handles
    Status failure;
    auto sink = [&](double2* block, int32_t n) {
        for (size_t k = 0; k < steps.size(); ++k) {
            const SinkStep& step = steps[k];
            double2* samples = step.buffer == SinkStep::Buffer::Block ? block : copy.get();
            switch (step.kind) {
                case SinkStep::Kind::Delay:
                    stages[static_cast<size_t>(step.index)]->apply(block, copy.get(), n, t);
                    break;
                case SinkStep::Kind::Noise:
                    if (k + 1 < steps.size() && steps[k + 1].kind == SinkStep::Kind::Write &&
                        steps[k + 1].buffer == step.buffer) {
                        addNoiseAndStore(samples, n, -1.0, step.snrDb, seeds, staging.get(),
                                         readLater(k + 2, step.buffer));
                        ++k;
                        if (failure = out.append(static_cast<size_t>(steps[k].index), staging.get(), n); !failure)
                            return false;
                    } else {
                        addNoise(samples, n, -1.0, step.snrDb, seeds);
                    }
                    break;
                case SinkStep::Kind::Write:
                    toStored(samples, staging.get(), n);
                    if (failure = out.append(static_cast<size_t>(step.index), staging.get(), n); !failure)
                        return false;
                    break;
            }
        }
        t += n;
        if (!keepGoing(options, t, sizing.samples)) {
            failure = Status::interrupted();
            return false;
        }
        return true;
    };
    stream.run(sink);
    if (!failure) {
        out.abandon();
        return failure;
    }
    return out.close();
}

}  // namespace corvane
