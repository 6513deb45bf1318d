// Three stations, with timing jitter, and the reference/measured sets.
#include <cmath>
#include <optional>

#include "generators/channel_set.h"
#include "generators/generators.h"
#include "dsp/random.h"
#include "samples/iq_file.h"

namespace corvane {

namespace {
constexpr double kBaseDelay2 = 0.0002;   // seconds, channel 2 of both sets
constexpr double kBaseDelay3 = 0.00018;  // seconds, channel 3

// Passes seeds on and keeps the first, so that a refused call can draw its
// jitter as the call's first seed request.
class FirstSeedMemo final : public SeedSource {
public:
    explicit FirstSeedMemo(SeedSource& inner) : inner_(inner) {}
    uint32_t next() override {
        const uint32_t v = inner_.next();
        if (!first_) first_ = v;
        return v;
    }
    uint32_t first() { return first_ ? *first_ : next(); }

private:
    SeedSource& inner_;
    std::optional<uint32_t> first_;
};

class FixedSeed final : public SeedSource {
public:
    explicit FixedSeed(uint32_t v) : v_(v) {}
    uint32_t next() override { return v_; }

private:
    uint32_t v_;
};
}  // namespace

Status generateSatTriple(const EcefPosition sats[3], const GeoPosition stations[3], const GeoPosition& emitter,
                         int64_t sampleRate, int32_t durationMs, int32_t jitterUs, const ChannelPair& freqOffsets,
                         const char* const files[3], ChannelPair& delaysOut, const JobOptions& options,
                         const WaveformSignal* waveform) {
    const double d2 = pathDelayDifference(sats[0], sats[1], stations[0], stations[1], emitter);
    const double d3 = pathDelayDifference(sats[0], sats[2], stations[0], stations[2], emitter);
    OsSeedSource os;
    double j2, j3;
    drawJitter(jitterUs, seedsOf(options, os), j2, j3);
    delaysOut = {j2 - d2, j3 - d3};
    return genChannelSet(sampleRate, durationMs, files, delaysOut, freqOffsets, options, waveform);
}

Status generateSatTripleWithRef(const EcefPosition sats[3], const GeoPosition stations[3],
                                const GeoPosition& emitter, const GeoPosition& refEmitter, int64_t sampleRate,
                                int64_t refSampleRate, int32_t durationMs, int32_t jitterUs,
                                const SetPair& freqOffsets, const char* const files[3],
                                const char* const refFiles[3], SetPair& delaysOut, const JobOptions& options,
                                const WaveformSignal* waveform) {
    const double r2 = pathDelayDifference(sats[0], sats[1], stations[0], stations[1], refEmitter);
    const double r3 = pathDelayDifference(sats[0], sats[2], stations[0], stations[2], refEmitter);
    const double d2 = pathDelayDifference(sats[0], sats[1], stations[0], stations[1], emitter);
    const double d3 = pathDelayDifference(sats[0], sats[2], stations[0], stations[2], emitter);
    delaysOut.reference = {kBaseDelay2 - r2, kBaseDelay3 - r3};
    OsSeedSource os;
    FirstSeedMemo seeds(seedsOf(options, os));
    JobOptions o = options;
    o.seeds = &seeds;
    // MENDED (delays on refusal): every refusal reports the measured delays
    // with their jitter, as genSatSignals does.
    auto refuse = [&](Status s) {
        FixedSeed first(seeds.first());
        double j2, j3;
        drawJitter(jitterUs, first, j2, j3);
        delaysOut.measured = {(kBaseDelay2 - d2) + j2, (kBaseDelay3 - d3) + j3};
        return s;
    };
    // Checked for both sets before the reference set is written, so that a
    // bad measured set leaves no half-made campaign behind.
    const ChannelPair& m = freqOffsets.measured;
    const ChannelPair& r = freqOffsets.reference;
    for (double v : {r2, r3, d2, d3, m.channel2, m.channel3, r.channel2, r.channel3})
        if (!std::isfinite(v)) return refuse(Status::invalid("a position or frequency offset gives no finite value"));
    // A measured path naming a reference path would destroy the finished
    // reference set: all six are checked before anything is written.
    const char* const all[6] = {files[0], files[1], files[2], refFiles[0], refFiles[1], refFiles[2]};
    if (Status s = refuseAliasedPaths(all); !s) return refuse(s);

    // A waveform that fits one rate but not the other leaves no set behind.
    if (waveform)
        for (int64_t rate : {refSampleRate, sampleRate})
            if (Status s = validateWaveform(waveform->spec, static_cast<double>(rate)); !s) return refuse(s);
    Status ref = genChannelSet(refSampleRate, durationMs, refFiles, delaysOut.reference, r, o, waveform);
    if (!ref) return refuse(ref);

    double j2, j3;
    drawJitter(jitterUs, seeds, j2, j3);
    delaysOut.measured = {(kBaseDelay2 - d2) + j2, (kBaseDelay3 - d3) + j3};
    return genChannelSet(sampleRate, durationMs, files, delaysOut.measured, m, o, waveform);
}

}  // namespace corvane
