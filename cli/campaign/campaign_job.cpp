/*
 * Turns one expanded job into files on disk and the manifest line that describes them.
 * runCampaignJob has jobOutputs list and check the names, enters the same data names in an
 * OutputPlan, generates samples through a FormatStage, attaches a record to each data file, and
 * only then stores and commits. Station and physical jobs part ways in the middle: exactly one of
 * truth and physicalTruth gets set, and that decides the form of the line's truth. Digests come
 * last because they are read from the committed files.
 */
#include "campaign/campaign_job.h"

#include <chrono>
#include <filesystem>
#include <set>

#include "campaign/sha256.h"
#include "dsp/random.h"
#include "outputs.h"
#include "progress.h"
#include "errors.h"
#include "physical_run.h"
#include "scenario_run.h"
#include "sigmf.h"
#include "stored_format.h"

namespace corvane::cli {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The manifest's account of one set: a list per key, channel order.
json truthJson(const SetTruth& t) {
    std::vector<double> delays, samples, offsets, geometric, bases, jitter;
    for (const ChannelTruth& c : t.channels) {
        delays.push_back(c.delay);
        // The same delay counted in samples: 0.001 s at 2000000 samples per second gives 2000.
        samples.push_back(c.delay * static_cast<double>(t.sampleRate));
        offsets.push_back(c.frequencyOffset);
        geometric.push_back(c.geometric);
        bases.push_back(c.base);
        jitter.push_back(c.jitter);
    }
    json j;
    j["sample_rate"] = t.sampleRate;
    j["emitter"] = {t.emitter.longitude, t.emitter.latitude, t.emitter.height};
    j["delays_s"] = delays;
    j["delays_samples"] = samples;
    j["frequency_offsets_hz"] = offsets;
    // The first channel speaks for the set, so a set needs at least one channel, and either all of
    // its channels carry an SNR or none does: the loop dereferences each one.
    if (t.channels[0].snrDb) {
        std::vector<int32_t> snr;
        for (const ChannelTruth& c : t.channels) snr.push_back(*c.snrDb);
        j["snr_db"] = snr;
    } else {
        j["snr_db"] = nullptr;
    }
    // Only a set of three channels gets its delays broken down; for other sizes these keys are
    // left out, not set to null as snr_db is.
    if (t.channels.size() == 3) {
        j["geometric_delays_s"] = geometric;
        j["base_delays_s"] = bases;
        j["jitter_s"] = jitter;
    }
    return j;
}

// Purely lexical, so the file need not exist yet: "./x" in job-7 becomes "job-7/x", and two
// spellings of one path compare equal in jobOutputs.
std::string relativeTo(const std::string& jobFolder, const std::string& name) {
    return (fs::path(jobFolder) / name).lexically_normal().string();
}

// A physical job's account: per emitter, the recorded and geometric TDOA
// and FDOA of each receiver against receiver 1 at the middle instant.
json physicalTruthJson(const corvane::ScenarioTruth& t) {
    json emitters = json::array();
    // links is indexed by receiver, then emitter; the loops turn that round, so each emitter gets
    // lists in receiver order. The first receiver's row sets the emitter count, so links must not
    // be empty and no row may be shorter.
    for (size_t e = 0; e < t.links[0].size(); ++e) {
        json tdoa = json::array(), fdoa = json::array(), tdoaGeo = json::array(), fdoaGeo = json::array();
        for (const auto& receiver : t.links) {
            const PairTruth& p = receiver[e].middleVsReceiver1;
            tdoa.push_back(static_cast<double>(p.recorded.tdoa));
            fdoa.push_back(static_cast<double>(p.recorded.fdoa));
            tdoaGeo.push_back(static_cast<double>(p.geometric.tdoa));
            fdoaGeo.push_back(static_cast<double>(p.geometric.fdoa));
        }
        emitters.push_back({{"tdoa_s", tdoa}, {"fdoa_hz", fdoa}, {"tdoa_geometric_s", tdoaGeo},
                            {"fdoa_geometric_hz", fdoaGeo}});
    }
    return {{"middle_s", static_cast<double>(t.middleTime)}, {"emitters", emitters}};
}

}  // namespace

std::vector<std::string> jobOutputs(const Campaign& campaign, const CampaignJob& job, bool withSigmf) {
    const std::string dir = campaign.jobFolder(job.number);
    std::vector<std::string> data;
    for (const std::string& n : job.parsed.referenceOutputs) data.push_back(relativeTo(dir, n));
    for (const std::string& n : job.parsed.outputs) data.push_back(relativeTo(dir, n));
    // A copy, so that the metadata names can be appended while data is being walked, and land
    // after all the data files in the same order.
    std::vector<std::string> all = data;
    if (withSigmf)
        for (const std::string& d : data) all.push_back(metaPathFor(d));
    std::set<std::string> seen;
    for (const std::string& p : all) {
        if (!seen.insert(p).second)
            throw UsageError("outputs", "'" + p + "' would be written twice in each job (with metadata beside each "
                                        "data file, names must differ in more than their extension)");
    }
    return all;
}

json runCampaignJob(const Campaign& campaign, const CampaignJob& job, const std::string& folder,
                    const CommonOptions& common) {
    const auto start = std::chrono::steady_clock::now();
    const Scenario& s = job.parsed;
    const std::string jobDir = campaign.jobFolder(job.number);
    // Called before anything is planned, so a name clash throws with nothing begun. Its order is
    // also the order of the line's outputs.
    const std::vector<std::string> outputs = jobOutputs(campaign, job, !common.noSigmf);

    // Written as every command writes (outputs.h): an earlier, unfinished or
    // changed, making of this job stays as it was until this one is whole.
    OutputPlan plan(!common.noSigmf);
    plan.setRoot(folder);
    std::vector<size_t> refOut, out;
    // refOut and out keep the plan's index for each channel: entry k belongs to channel k here, in
    // the paths given to the generator and in the records below.
    for (const std::string& n : s.referenceOutputs) refOut.push_back(plan.add(jobDir + "/" + n, "reference_outputs"));
    for (const std::string& n : s.outputs) out.push_back(plan.add(jobDir + "/" + n, "outputs"));
    plan.begin();
    const SampleFormat format = s.format.value_or(SampleFormat::Ci16Le);
    // A station job's ci8 at its default level; a physical one keeps its own level_dbfs.
    const std::optional<double> level = job.physical ? std::nullopt : storedLevel("", format);
    FormatStage stage(plan, format, level, stationJobPower(s, job.pair));
    std::vector<const char*> refPaths, paths;
    for (size_t i : refOut) refPaths.push_back(stage.path(i));
    for (size_t i : out) paths.push_back(stage.path(i));

    // A physical job: its receivers, their records and their truth.
    std::optional<ScenarioTruth> truth;
    // The qualifier matters: this is the physical library's type, with links and a middle time,
    // while the plain name above is the station type with measured and reference sets.
    std::optional<corvane::ScenarioTruth> physicalTruth;
    const std::string label = "job " + std::to_string(job.number);
    if (job.physical) {
        const ScenarioGeometry g = physicalGeometry(*job.physical, label);
        physicalTruth = g.truth();
        PhysicalReport report;
        // Started afresh from the job's own seed, so the draws do not depend on which jobs ran
        // before.
        SeededSource seeds(job.seed);
        runJob(label, common, &seeds, [&](const JobOptions& o) {
            return runPhysicalJob(job.physical->scenario, g, job.physical->signals, paths, report, o);
        });
        // Every receiver's record names the first receiver's metadata file, without its folder; a
        // physical job therefore needs at least one output.
        const std::string reference = fs::path(metaPathFor(plan.path(out[0]))).filename().string();
        // Seed 5 and job 7 give "campaign:5:7", shared by all receivers of the job.
        const std::string runId = "campaign:" + std::to_string(job.seed) + ":" + std::to_string(job.number);
        for (size_t k = 0; k < out.size(); ++k)
            plan.setRecord(out[k], receiverRecord(*job.physical, *physicalTruth, k, plan.path(out[k]), reference,
                                                  job.seed, runId));
    } else {
        truth = runScenarioJob(s, job.pair, paths, refPaths, job.seed, label, common);
        const RecordOrigin origin{RecordOrigin::Kind::Campaign, job.number, campaign.description()};
        // The reference truth is dereferenced only inside this loop, so it may be absent when the
        // scenario has no reference outputs.
        for (size_t k = 0; k < refOut.size(); ++k)
            plan.setRecord(refOut[k], stationRecord(s, *truth->reference, k, plan.path(refOut[k]), job.seed, origin));
        for (size_t k = 0; k < out.size(); ++k)
            plan.setRecord(out[k], stationRecord(s, truth->measured, k, plan.path(out[k]), job.seed, origin));
    }
    // The last check here before the results are stored and committed; stopping at this point
    // leaves an earlier making untouched.
    if (interruptRequested()) throw Interrupted();
    stage.store(plan);
    plan.commit();

    json line;
    line["job"] = job.number;
    line["seed"] = job.seed;
    line["folder"] = jobDir;
    line["parameters"] = job.parameters;
    line["scenario"] = job.scenario;
    json files = json::array();
    for (const std::string& rel : outputs) {
        // Must follow the commit, since it opens the files under the names the line lists. Those
        // are relative to the campaign's folder, hence the join.
        const FileDigest d = digestFile((fs::path(folder) / rel).string());
        files.push_back({{"file", rel}, {"bytes", d.bytes}, {"sha256", d.sha256}});
    }
    line["outputs"] = std::move(files);
    if (truth) {
        json truthLine = truthJson(truth->measured);
        if (truth->reference) truthLine["reference"] = truthJson(*truth->reference);
        line["truth"] = std::move(truthLine);
    } else {
        line["truth"] = physicalTruthJson(*physicalTruth);
    }
    // Taken last, so the time covers hashing as well as generating.
    line["elapsed_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return line;
}

}  // namespace corvane::cli
