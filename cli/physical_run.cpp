/*
 * Runs a physical scenario from checked geometry to finished recordings. runPhysicalScenario
 * drives it: physicalGeometry refuses a bad scenario before any output is planned, the resulting
 * ScenarioTruth feeds both the records and the printed table, and the job writes the samples while
 * the records are built beside it. receiverRecord turns one receiver's links into a SigMF record,
 * with burst positions from receivedBursts. One seed serves the job and the records. Receivers and
 * emitters are indexed from zero in the code but numbered from one in the truth and the table.
 */
#include "physical_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <system_error>

#include "dsp/random.h"
#include "generators/physical_checks.h"
#include "errors.h"
#include "sigmf.h"
#include "stored_format.h"
#include "units.h"
#include "waveform_json.h"

namespace corvane::cli {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The truth is held in long double, but printf's %f and %e need a double; passing a long double to
// them would be undefined.
double d(long double v) { return static_cast<double>(v); }

// The tdoa and fdoa fields come from the pair against receiver 1, the rest from this link alone.
// emittersOf in physical_truth.cpp reads tdoa_s, tdoa_rate, fdoa_hz, delay_rate and
// frequency_rate_hz_per_s back by these names, so a rename here must be made there too.
json instantJson(const LinkState& s, const PairTruth& p) {
    return {{"delay_s", d(s.recordedDelay)},
            {"delay_rate", d(s.recordedDelayRate)},
            {"frequency_hz", d(s.recordedFrequency)},
            {"frequency_rate_hz_per_s", d(s.recordedFrequencyRate)},
            {"delay_geometric_s", d(s.geometricDelay)},
            {"frequency_geometric_hz", d(s.geometricFrequency)},
            {"uplink_s", d(s.light.up)},
            {"downlink_s", d(s.light.down)},
            {"uplink_doppler_hz", d(s.upDoppler)},
            {"downlink_doppler_hz", d(s.downDoppler)},
            {"tdoa_s", d(p.recorded.tdoa)},
            {"tdoa_rate", d(p.recorded.tdoaRate)},
            {"fdoa_hz", d(p.recorded.fdoa)},
            {"fdoa_rate_hz_per_s", d(p.recorded.fdoaRate)},
            {"tdoa_geometric_s", d(p.geometric.tdoa)},
            {"fdoa_geometric_hz", d(p.geometric.fdoa)}};
}

std::string emitterName(const PhysicalFile& f, size_t e) {
    const std::string& n = f.scenario.emitters[e].name;
    return n.empty() ? "emitter " + std::to_string(e + 1) : n;
}

// Where emitter e's bursts land in receiver k's recording, [start, end) in
// samples cut to the recording: each edge, in the emitter's time, moved by
// the recorded delay at the middle instant and its rate (within a sample
// over seconds of a geostationary link).
std::vector<BurstInterval> receivedBursts(const PhysicalFile& f, const ScenarioTruth& truth, size_t k, size_t e) {
    // The optional is dereferenced unchecked: receiverRecord comes here only for a waveform that
    // has bursts.
    const BurstTimes& times = *f.signals.waveforms[e].bursts;
    const double fs = f.scenario.sampleRate;
    const LinkState& mid = truth.links[k][e].middle;
    const double D = d(mid.recordedDelay), rho = d(mid.recordedDelayRate), tm = d(truth.middleTime);
    // An edge sent at te is recorded at t, where t - te = D + rho * (t - tm); solving for t gives
    // this division. With D 0.25 s, rho 0 and 1000 samples/s, an edge at te = 1 s lands on sample
    // 1250.
    const auto landing = [&](double te) { return std::llround((te + D - rho * tm) / (1 - rho) * fs); };
    // The bursts sent from a little before the first sample's emission to the last's.
    const double from = -D - 1.0, to = f.scenario.duration;
    // Emission times can be negative, so the schedule is shifted to put the earliest time
    // considered at sample zero or later. With D 0.25 s, 1000 samples/s and no burst before -1.25
    // s, origin is 1250, and schedule sample 1250 is emitter time zero.
    const auto origin = static_cast<int64_t>(std::ceil(-std::min(from, earliestBurst(times)) * fs));
    BurstSchedule schedule;
    // Without a schedule the list is empty, and receiverRecord then writes no annotation for this
    // emitter.
    if (!scheduleOf(times, fs, origin, std::llround(to * fs) + origin, schedule)) return {};
    std::vector<BurstInterval> out;
    for (const BurstInterval& b : schedule.intervals()) {
        // Subtracting origin goes back to emitter time, which is what landing expects.
        const int64_t a = std::max<int64_t>(0, landing(static_cast<double>(b.start - origin) / fs));
        const int64_t z = std::min<int64_t>(truth.samples, landing(static_cast<double>(b.start + b.length - origin) / fs));
        // A burst landing on [-40, 60) is kept as start 0, length 60; one wholly outside the
        // recording ends with z <= a and is dropped.
        if (z > a) out.push_back({a, z - a});
    }
    return out;
}

}  // namespace

// waveformKeys needs an entry for each waveform, ending in a dot when it points into a waveform
// object, because the key name is appended directly.
ScenarioGeometry physicalGeometry(const PhysicalFile& f, const std::string& where) {
    // The waveforms first, each fault named where the file has it (emitters[0].waveform.rolloff).
    for (size_t e = 0; e < f.signals.waveforms.size(); ++e)
        checkWaveform(f.signals.waveforms[e], f.scenario.sampleRate, f.scenario.duration, where + ": " + f.waveformKeys[e]);
    try {
        return checkedGeometry(f.scenario, f.signals);
    } catch (const ScenarioError& e) {
        // The shared checks name an emitter's symbol_rate for a band that lands outside the
        // recording; in a waveform object its carrier_hz moves it.
        for (size_t i = 0; i < f.waveformKeys.size(); ++i)
            if (e.key() == "emitters[" + std::to_string(i) + "].symbol_rate" &&
                f.waveformKeys[i].find("waveform") != std::string::npos) {
                // what() is taken to start with the key and a two-character separator; both are
                // cut so the message does not name the old key beside the new one. For
                // "emitters[0].symbol_rate", 23 characters, the text from position 25 on is kept.
                const std::string message = std::string(e.what()).substr(e.key().size() + 2);
                throw UsageError(where + ": " + f.waveformKeys[i] + "carrier_hz", message);
            }
        throw UsageError(where, e.what());
    }
}

// Changes none of its arguments, which matters because runPhysicalScenario calls it on a second
// thread while the job uses the same scenario.
json receiverRecord(const PhysicalFile& f, const corvane::ScenarioTruth& truth, size_t k, const std::string& dataPath,
                    const std::string& referenceRecord, uint32_t seed, const std::string& runId) {
    const PhysicalScenario& s = f.scenario;
    const ReceiverSpec& rx = s.receivers[k];
    std::string description = "receiver " + std::to_string(k + 1) + " of " + std::to_string(s.receivers.size()) +
                              " of a physical scenario";
    if (!f.description.empty()) description += ": " + f.description;
    json r = sigmfRecord(s.sampleRate, dataPath, description);
    r["captures"][0]["core:datetime"] = formatUtc(truth.epoch, 9);
    r["captures"][0]["core:frequency"] = rx.centreHz;
    setGeolocation(r, rx.site.longitude, rx.site.latitude, rx.site.height);
    // Any model other than Static is recorded as the rotating Earth, so a new EarthModelKind needs
    // its own case here.
    const EarthModel& earth = s.model == EarthModelKind::Static ? kStaticEarth : kRotatingEarth;
    r["global"]["corvane:earth"] = {{"model", earth.name},
                                    {"semi_major_axis_m", d(earth.ellipsoid.semiMajorAxis)},
                                    {"eccentricity_squared", d(earth.ellipsoid.eccentricitySq)},
                                    {"rotation_rad_per_s", d(earth.rotationRate)}};
    // physicalTruthOf pairs two records only if their jobs are equal, so the receivers of one run
    // must all get the same runId.
    setTruth(r, "job", runId);
    setTruth(r, "seed", seed);
    // The whole scenario, so that one record says where every emitter, site
    // and satellite of its run is (the map draws a run from its records).
    json scenario = physicalToJson(f);
    scenario.erase("format");  // core:datatype says it; the record is otherwise the same in every format
    setTruth(r, "scenario", scenario);
    json emitters = json::array();
    for (size_t e = 0; e < s.emitters.size(); ++e) {
        const LinkTruth& lt = truth.links[k][e];
        // The edges are relative to the receiver's centre frequency; the annotations add
        // rx.centreHz to make them absolute.
        const BandEdges b = receivedBand(truth, k, e, f.signals.waveforms[e]);
        WaveformSpec sent = f.signals.waveforms[e];
        // Only this copy gets the carrier offset back, so that the record shows the waveform as it
        // was given. In the waveform used for the band it would count twice, since uplink_hz
        // already includes it.
        sent.carrierHz = f.carrierHz[e];
        emitters.push_back({{"emitter", e + 1},
                            {"name", emitterName(f, e)},
                            {"band_hz", {b.lowerHz, b.upperHz}},
                            {"waveform", waveformToJson(sent)},
                            {"first", instantJson(lt.first, lt.firstVsReceiver1)},
                            {"middle", instantJson(lt.middle, lt.middleVsReceiver1)}});
        const auto annotate = [&](int64_t start, int64_t count, const std::string& label) {
            r["annotations"].push_back({{"core:sample_start", start},
                                        {"core:sample_count", count},
                                        {"core:freq_lower_edge", rx.centreHz + b.lowerHz},
                                        {"core:freq_upper_edge", rx.centreHz + b.upperHz},
                                        {"core:label", label},
                                        {"corvane:emitter", e + 1}});
        };
        // A continuous emitter gets one annotation over the whole recording, a bursty one gets one
        // for each burst that lands in it, possibly none.
        if (!sent.bursts) {
            annotate(0, truth.samples, emitterName(f, e));
            continue;
        }
        const std::vector<BurstInterval> bursts = receivedBursts(f, truth, k, e);
        for (size_t i = 0; i < bursts.size(); ++i)
            annotate(bursts[i].start, bursts[i].length, emitterName(f, e) + " burst " + std::to_string(i + 1));
    }
    // SigMF readers expect the annotations in order of their first sample.
    std::stable_sort(r["annotations"].begin(), r["annotations"].end(), [](const json& a, const json& b) {
        // The sort is stable, so equal starts keep emitter order: two continuous emitters both
        // start at 0 and stay in the order 1, 2.
        return a["core:sample_start"].get<int64_t>() < b["core:sample_start"].get<int64_t>();
    });
    // emittersOf accepts version 1 only, so raising the number here means teaching it the new
    // layout as well.
    setTruth(r, "truth",
             {{"version", 1},
              {"model", truth.model},
              {"epoch", formatUtc(truth.epoch, 9)},
              {"receiver", k + 1},
              {"receivers", s.receivers.size()},
              {"reference_record", referenceRecord},
              {"instants_s", {{"first", d(truth.firstTime)}, {"middle", d(truth.middleTime)}}},
              {"emitters", emitters}});
    return r;
}

void printTruthTable(const PhysicalFile& f, const corvane::ScenarioTruth& truth) {
    const PhysicalScenario& s = f.scenario;
    std::printf("ground truth at the middle instant (t = %.9f s after %s), relative to receiver 1:\n",
                d(truth.middleTime), formatUtc(truth.epoch, 6).c_str());
    for (size_t e = 0; e < s.emitters.size(); ++e) {
        std::printf("  emitter %zu (%s):\n", e + 1, emitterName(f, e).c_str());
        std::printf("    %-3s %-16s %17s %17s %15s %15s %12s\n", "rx", "name", "TDOA geom (s)", "TDOA rec (s)",
                    "FDOA geom (Hz)", "FDOA rec (Hz)", "rate (s/s)");
        for (size_t k = 0; k < s.receivers.size(); ++k) {
            const PairTruth& p = truth.links[k][e].middleVsReceiver1;
            // Twelve decimals show a delay to the picosecond, four show a frequency to a tenth of
            // a millihertz.
            std::printf("    %-3zu %-16s %17.12f %17.12f %15.4f %15.4f %12.3e\n", k + 1, s.receivers[k].name.c_str(),
                        d(p.geometric.tdoa), d(p.recorded.tdoa), d(p.geometric.fdoa), d(p.recorded.fdoa),
                        d(p.recorded.tdoaRate));
        }
    }
}

std::string runPhysicalScenario(const PhysicalFile& f, const std::string& outDir, const std::string& where,
                         const CommonOptions& common) {
    const ScenarioGeometry g = physicalGeometry(f, where);
    const corvane::ScenarioTruth truth = g.truth();
    std::error_code ec;
    // A path that does not exist yet passes; only an existing one that is not a folder is refused.
    // The error_code overloads keep filesystem errors from throwing here.
    if (fs::exists(outDir, ec) && !fs::is_directory(outDir, ec))
        throw UsageError("--out-dir", "'" + outDir + "' is not a folder");
    // Resolved once, so that a drawn seed is the same in the job, the run id, the records and the
    // printed line.
    const uint32_t seed = f.seed ? *f.seed : resolveSeed("");
    const size_t n = f.scenario.receivers.size();

    OutputPlan plan(!common.noSigmf);
    plan.setRoot(outDir);
    std::vector<size_t> outputs;
    // f.outputs needs an entry per receiver; outputs[k] is from here on receiver k's handle in the
    // plan.
    for (size_t k = 0; k < n; ++k)
        outputs.push_back(plan.add(f.outputs[k], where + ": receivers[" + std::to_string(k) + "].output"));
    plan.check();
    plan.begin();
    FormatStage stored(plan, f.format.value_or(SampleFormat::Ci16Le));
    // The job writes to the stage's paths, while the records name the plan's. These raw pointers
    // own nothing, so stored has to stay alive until the job is done.
    std::vector<const char*> paths;
    for (size_t out : outputs) paths.push_back(stored.path(out));
    // The records need nothing the job makes: built beside it (16 of them
    // take a few ms), or after it where the system refuses the thread.
    const auto makeRecords = [&] {
        // Receiver 1's record by bare file name, so the reference does not depend on where the
        // folder is.
        const std::string reference = fs::path(metaPathFor(plan.path(outputs[0]))).filename().string();
        const std::string runId = "scenario:" + std::to_string(seed);
        std::vector<json> records;
        for (size_t k = 0; k < n; ++k)
            records.push_back(receiverRecord(f, truth, k, plan.path(outputs[k]), reference, seed, runId));
        return records;
    };
    // Declared after everything makeRecords captures by reference. If runJob throws, this future
    // is destroyed first and its destructor waits for the thread, which therefore cannot outlast
    // truth or plan.
    std::future<std::vector<json>> records;
    try {
        records = std::async(std::launch::async, makeRecords);
    } catch (const std::system_error&) {
        // A deferred call runs on this thread at records.get(), so the records are the same, only
        // built later.
        records = std::async(std::launch::deferred, makeRecords);
    }
    PhysicalReport report;
    SeededSource seeds(seed);
    runJob("scenario", common, &seeds,
           [&](const JobOptions& o) { return runPhysicalJob(f.scenario, g, f.signals, paths, report, o); });
    // get() also rethrows whatever makeRecords threw. The records go into the plan only after it,
    // when the other thread no longer reads plan.path.
    std::vector<json> made = records.get();
    for (size_t k = 0; k < n; ++k) plan.setRecord(outputs[k], std::move(made[k]));
    std::printf("scenario: %zu receivers, %zu emitters, %s, %s, %s, seed %u%s\n", n, f.scenario.emitters.size(),
                formatRate(static_cast<int64_t>(f.scenario.sampleRate)).c_str(),
                (formatExact(f.scenario.duration) + " s").c_str(), truth.model, seed,
                f.description.empty() ? "" : " (physical)");
    finishOutputs(plan, stored);
    // For example, 25 clipped out of 10000 samples prints as 0.2500%.
    for (size_t k = 0; k < n; ++k)
        if (report.clipped[k] > 0)
            std::fprintf(stderr, "warning: receiver %zu clipped %.4f%% of its samples: lower its level_dbfs\n", k + 1,
                         100.0 * static_cast<double>(report.clipped[k]) / static_cast<double>(report.samples));
    printTruthTable(f, truth);
    std::printf("delay and phase laws within %.2e s and %.2e rad of the fitted light-time solution\n",
                report.maxDelayFitError, report.maxPhaseFitError);
    std::fflush(stdout);
    return common.noSigmf ? std::string() : metaPathFor(plan.path(outputs[0]));
}

}  // namespace corvane::cli
