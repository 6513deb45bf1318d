/*
 * Runs the generator that fits a scenario and describes each recording it made. runScenarioJob
 * chooses by station count, reference emitter, pair settings and waveform, and returns the delays,
 * offsets and SNRs as a ScenarioTruth; stationRecord turns one channel of that into SigMF
 * metadata. The scenario must have been through completeScenario, since the code indexes
 * satellites, stations and paths by channel and dereferences the reference rate unchecked.
 */
#include "scenario_run.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "delay_model.h"
#include "dsp/random.h"
#include "dsp/waveform.h"
#include "generators/generators.h"
#include "sigmf.h"
#include "waveform_record.h"

namespace corvane::cli {

namespace {

using nlohmann::json;

// When generateSatPair runs, this offset and SNR are not passed to it but only written into the
// truth, so they must match what that generator applies.
constexpr double kPairOffsetHz = 120.0;  // the two-station generator's fixed offset
constexpr int32_t kPairSnrDb = 10;
// Indexed by channel from 0, the first being the reference. At 10 MHz, 0.0002 s is 2000 samples
// and 0.00018 s is 1800.
constexpr double kBaseDelays[3] = {0.0, 0.0002, 0.00018};  // channels 2 and 3 with a reference set

SetTruth makeSet(std::string name, int64_t rate, const GeoPosition& emitter, int32_t jitterBoundUs, size_t n) {
    return {std::move(name), rate, emitter, jitterBoundUs, std::vector<ChannelTruth>(n)};
}

// Station k + 1 against station 1. The same function supplies the delay of a generated pair and
// the geometric share in splitDelays, so the sign stays consistent between them.
double geometricDelay(const Scenario& s, size_t k, const GeoPosition& emitter) {
    return -pathDelayDifference(s.satellites[0], s.satellites[k], s.stations[0], s.stations[k], emitter);
}

// The geometric part of each delay and, where the job drew one, the jitter:
// whole microseconds, so rounding drops the last bits the subtraction leaves.
void splitDelays(const Scenario& s, SetTruth& set, bool withBase, bool withJitter) {
    // Needs each channel's delay filled in beforehand. Channel 0 is the reference and is skipped.
    for (size_t k = 1; k < set.channels.size(); ++k) {
        ChannelTruth& t = set.channels[k];
        t.base = withBase ? kBaseDelays[k] : 0.0;
        t.geometric = geometricDelay(s, k, set.emitter);
        // The jitter is what remains: a delay of 207 us with a base of 200 us and a geometric part
        // of 4 us leaves 3 us. Adding 0.0 turns a negative zero from the rounding into plain zero.
        t.jitter = withJitter ? std::round((t.delay - t.base - t.geometric) * 1e6) / 1e6 + 0.0 : 0.0;
    }
}

json geoJson(const GeoPosition& p) { return {p.longitude, p.latitude, p.height}; }

}  // namespace

ScenarioTruth runScenarioJob(const Scenario& s, const std::optional<PairSettings>& pair,
                             const std::vector<const char*>& paths, const std::vector<const char*>& refPaths,
                             uint32_t seed, const std::string& label, const CommonOptions& common) {
    const size_t n = s.stations.size();
    // The set is named only when there are two to tell apart; stationRecord omits an empty name.
    ScenarioTruth truth{makeSet(s.referenceEmitter ? "measured" : "", s.sampleRate, s.emitter, s.jitterUs, n),
                        std::nullopt};
    if (s.referenceEmitter)
        truth.reference = makeSet("reference", *s.referenceSampleRate, *s.referenceEmitter, 0, n);
    SetTruth& measured = truth.measured;
    std::vector<ChannelTruth>& m = measured.channels;
    SeededSource seeds(seed);
    // The options arrive const, so they are copied to put in the scenario's delay model. Every
    // generator call below goes through here and so gets the same model and seed source.
    const auto run = [&](const std::function<Status(const JobOptions&)>& job) {
        runJob(label, common, &seeds, [&](const JobOptions& o) {
            JobOptions withModel = o;
            withModel.delayModel = s.delayModel;
            return job(withModel);
        });
    };

    std::optional<WaveformSignal> waveform;
    if (s.waveform) waveform = WaveformSignal{*s.waveform, kWaveformRms};
    if (n == 2) {
        double delay = 0.0;
        std::array<int32_t, 2> snrDb{kPairSnrDb, kPairSnrDb};
        double offset = kPairOffsetHz;
        if (pair || waveform) {
            // A waveform makes the pair's recordings with the geometric delay,
            // the fixed offset and SNRs unless the scenario sets its own.
            delay = geometricDelay(s, 1, s.emitter);
            // The comma operator puts both assignments under the one if.
            if (pair) snrDb = pair->snrDb, offset = pair->frequencyOffset;
            run([&](const JobOptions& o) {
                // The calls pass station 2's SNR ahead of station 1's, whereas snrDb itself is in
                // station order.
                if (waveform)
                    return generateWaveformPair(paths[0], paths[1], s.sampleRate, s.durationMs, delay, offset,
                                                snrDb[1], snrDb[0], waveform->spec, waveform->amplitude, o);
                return generatePair(paths[0], paths[1], s.sampleRate, s.durationMs, delay, offset, snrDb[1],
                                    snrDb[0], o);
            });
        } else {
            run([&](const JobOptions& o) {
                return generateSatPair(s.satellites[0], s.satellites[1], s.stations[0], s.stations[1], s.emitter,
                                       s.sampleRate, s.durationMs, paths[0], paths[1], delay, o);
            });
        }
        m[0].snrDb = snrDb[0];
        // A pair has neither base delay nor jitter, so the whole delay is entered as the geometric
        // part too.
        m[1] = {delay, offset, snrDb[1], delay, 0.0, 0.0};
        return truth;
    }

    // Offset 0 belongs to channel 2, which is m[1]; m[0] stays without one.
    for (size_t k = 0; k < 2; ++k) m[k + 1].frequencyOffset = s.frequencyOffsets[k];
    if (!truth.reference) {
        ChannelPair delays;
        run([&](const JobOptions& o) {
            return generateSatTriple(s.satellites.data(), s.stations.data(), s.emitter, s.sampleRate, s.durationMs,
                                     s.jitterUs, {s.frequencyOffsets[0], s.frequencyOffsets[1]}, paths.data(),
                                     delays, o, waveform ? &*waveform : nullptr);
        });
        // The delays are known only after the job has run, and splitDelays works from them, so
        // this order matters.
        m[1].delay = delays.channel2;
        m[2].delay = delays.channel3;
        splitDelays(s, measured, false, true);
        return truth;
    }
    const SetPair offsets{{s.frequencyOffsets[0], s.frequencyOffsets[1]},
                          {s.referenceFrequencyOffsets[0], s.referenceFrequencyOffsets[1]}};
    SetPair delays;
    run([&](const JobOptions& o) {
        return generateSatTripleWithRef(s.satellites.data(), s.stations.data(), s.emitter, *s.referenceEmitter,
                                        s.sampleRate, *s.referenceSampleRate, s.durationMs, s.jitterUs, offsets,
                                        paths.data(), refPaths.data(), delays, o, waveform ? &*waveform : nullptr);
    });
    std::vector<ChannelTruth>& r = truth.reference->channels;
    m[1].delay = delays.measured.channel2;
    m[2].delay = delays.measured.channel3;
    r[1].delay = delays.reference.channel2;
    r[2].delay = delays.reference.channel3;
    for (size_t k = 0; k < 2; ++k) r[k + 1].frequencyOffset = s.referenceFrequencyOffsets[k];
    // Base delays are split off only in runs with a reference set, and then from both sets.
    splitDelays(s, measured, true, true);
    splitDelays(s, *truth.reference, true, false);  // the reference set has no jitter
    return truth;
}

// Mean power of signal plus noise in a recording, from the SNR: at 10 dB the noise adds a tenth,
// giving 1.1 times the signal, and at 0 dB it doubles it. Sets of three stations have no noise, so
// the signal alone counts.
double stationJobPower(const Scenario& s, const std::optional<PairSettings>& pair) {
    const double signal = s.waveform ? kWaveformRms * kWaveformRms : meanPower(qpskWaveform());
    if (s.stations.size() != 2) return signal;
    // The lower SNR means the stronger noise, so the result is for the louder of the two files.
    const int32_t snrDb = pair ? std::min(pair->snrDb[0], pair->snrDb[1]) : kPairSnrDb;
    return signal * (1.0 + std::pow(10.0, -snrDb / 10.0));
}

json stationRecord(const Scenario& s, const SetTruth& set, size_t k, const std::string& dataPath, uint32_t seed,
                   const RecordOrigin& origin) {
    const size_t n = s.stations.size();
    const bool campaign = origin.kind == RecordOrigin::Kind::Campaign;
    const std::string station = std::to_string(k + 1), stations = std::to_string(n);
    // Builds, for example, "job 3 of a campaign, station 2 of 3, measured set: " followed by the
    // origin's own description.
    std::string description = campaign ? "job " + std::to_string(origin.campaignJob) + " of a campaign, station " +
                                             station + " of " + stations
                                       : "station " + station + " of a " + stations + "-station scenario";
    if (!set.name.empty()) description += ", " + set.name + " set";
    if (!origin.description.empty()) description += ": " + origin.description;

    const ChannelTruth& t = set.channels[k];
    const double rate = static_cast<double>(set.sampleRate);
    json r = sigmfRecord(rate, dataPath, description);
    const GeoPosition& st = s.stations[k];
    setGeolocation(r, st.longitude, st.latitude, st.height);
    setTruth(r, "job", campaign ? "campaign" : "scenario");
    if (campaign) setTruth(r, "campaign_job", origin.campaignJob);
    if (!set.name.empty()) setTruth(r, "set", set.name);
    setTruth(r, "channel", k + 1);
    setTruth(r, "delay_s", t.delay);
    // Uses the set's own rate, so equal delays in the measured and reference sets can differ in
    // samples. The value need not be whole.
    setTruth(r, "delay_samples", t.delay * rate);
    setTruth(r, "frequency_offset_hz", jsonNumber(t.frequencyOffset));
    if (t.snrDb)
        setTruth(r, "snr_db", *t.snrDb);
    else
        setTruth(r, "noise", "none");  // three-station sets are made without noise
    // The split is recorded for three stations only; the recorded delay is the sum of these parts,
    // up to the rounding of the jitter.
    if (n == 3) {
        setTruth(r, "geometric_delay_s", t.geometric);
        setTruth(r, "base_delay_s", t.base);
        setTruth(r, "jitter_s", t.jitter);
        setTruth(r, "jitter_bound_us", set.jitterBoundUs);
    }
    setTruth(r, "seed", seed);
    setTruth(r, "duration_ms", s.durationMs);
    setTruth(r, "delay_model", delayModelName(s.delayModel));
    setTruth(r, "satellite_ecef_m", {s.satellites[k].x, s.satellites[k].y, s.satellites[k].z});
    setTruth(r, "emitter", geoJson(set.emitter));
    setTruth(r, "reference_station", geoJson(s.stations[0]));
    setEarth(r);
    // The sample count multiplies before it divides: 10000000 * 200 / 1000 is 2000000, while 200 /
    // 1000 in integers would be 0.
    if (s.waveform)
        recordWaveform(r, *s.waveform, rate, set.sampleRate * s.durationMs / 1000, t.delay * rate, t.frequencyOffset);
    return r;
}

}  // namespace corvane::cli
