#include "campaign/campaign_job.h"

#include <chrono>
#include <filesystem>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include "campaign/sha256.h"
#include "errors.h"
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
    if (t.channels[0].snrDb) {
        std::vector<int32_t> snr;
        for (const ChannelTruth& c : t.channels) snr.push_back(*c.snrDb);
        j["snr_db"] = snr;
    } else {
        j["snr_db"] = nullptr;
    }
    if (t.channels.size() == 3) {
        j["geometric_delays_s"] = geometric;
        j["base_delays_s"] = bases;
        j["jitter_s"] = jitter;
    }
    return j;
}

// The temporary files of a job's data files: removed unless the job completes.
class PartFiles {
public:
    explicit PartFiles(const std::vector<std::string>& finals) {
        for (const std::string& f : finals) {
            paths_.push_back(f + ".part");
            std::error_code ec;
            fs::remove(paths_.back(), ec);  // left by a run that was killed
        }
    }
    ~PartFiles() {
        for (const std::string& p : paths_) {
            std::error_code ec;
            fs::remove(p, ec);
        }
    }
    PartFiles(const PartFiles&) = delete;
    PartFiles& operator=(const PartFiles&) = delete;
    const char* path(size_t i) const { return paths_[i].c_str(); }
    void release() { paths_.clear(); }

private:
    std::vector<std::string> paths_;
};

void syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        if (fd >= 0) ::close(fd);
        throw JobFailure("cannot sync '" + path + "' to the disk");
    }
    ::close(fd);
}

std::string relativeTo(const std::string& jobFolder, const std::string& name) {
    return (fs::path(jobFolder) / name).lexically_normal().string();
}

}  // namespace

std::vector<std::string> jobOutputs(const Campaign& campaign, const CampaignJob& job, bool withSigmf) {
    const std::string dir = campaign.jobFolder(job.number);
    std::vector<std::string> data;
    for (const std::string& n : job.parsed.referenceOutputs) data.push_back(relativeTo(dir, n));
    for (const std::string& n : job.parsed.outputs) data.push_back(relativeTo(dir, n));
    std::vector<std::string> all = data;
    if (withSigmf)
        for (const std::string& d : data) all.push_back(metaPathFor(d));
    std::set<std::string> seen;
    for (const std::string& p : all) {
        if (fs::path(p).extension() == ".part")
            throw UsageError("outputs", "'" + p + "': .part is the extension of files being written");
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
    const std::vector<std::string> outputs = jobOutputs(campaign, job, !common.noSigmf);

    std::vector<std::string> finals;  // data files, as `outputs` orders them
    for (const std::string& n : s.referenceOutputs) finals.push_back((fs::path(folder) / jobDir / n).string());
    for (const std::string& n : s.outputs) finals.push_back((fs::path(folder) / jobDir / n).string());
    for (const std::string& f : finals) {
        std::error_code ec;
        fs::create_directories(fs::path(f).parent_path(), ec);
        if (ec) throw JobFailure("cannot create the folder '" + fs::path(f).parent_path().string() + "': " + ec.message());
    }
    // What an earlier, unfinished or changed, making of this job left goes
    // first: from here on a final name means a finished file of this run.
    for (const std::string& f : finals) {
        std::error_code ec;
        fs::remove(f, ec);
        fs::remove(metaPathFor(f), ec);
    }
    PartFiles parts(finals);
    const size_t nRef = s.referenceOutputs.size();
    // Another format than ci16_le is converted from scratch files into the parts.
    const SampleFormat format = s.format.value_or(SampleFormat::Ci16Le);
    std::vector<std::unique_ptr<ScratchFile>> scratch;
    std::vector<const char*> refPaths, paths;
    for (size_t i = 0; i < finals.size(); ++i) {
        const char* p = parts.path(i);
        if (format != SampleFormat::Ci16Le) p = scratch.emplace_back(std::make_unique<ScratchFile>(p))->path().c_str();
        (i < nRef ? refPaths : paths).push_back(p);
    }

    const ScenarioTruth truth =
        runScenarioJob(s, job.pair, paths, refPaths, job.seed, "job " + std::to_string(job.number), common);
    for (size_t i = 0; i < scratch.size(); ++i) {
        convertRecording(scratch[i]->path(), SampleFormat::Ci16Le, parts.path(i), format);
        scratch[i].reset();
    }

    for (size_t i = 0; i < finals.size(); ++i) {
        syncPath(finals[i] + ".part", O_RDONLY);
        std::error_code ec;
        fs::rename(finals[i] + ".part", finals[i], ec);
        if (ec) throw JobFailure("cannot rename '" + finals[i] + ".part': " + ec.message());
    }
    parts.release();
    if (!common.noSigmf) {
        const RecordOrigin origin{RecordOrigin::Kind::Campaign, job.number, campaign.description()};
        for (size_t i = 0; i < finals.size(); ++i) {
            const SetTruth& set = i < nRef ? *truth.reference : truth.measured;
            const size_t k = i < nRef ? i : i - nRef;
            json record = stationRecord(s, set, k, finals[i], job.seed, origin);
            record["global"]["core:datatype"] = formatName(format);
            writeSigmf(metaPathFor(finals[i]), record);
        }
    }
    // The renames are durable once the folders holding them are synced.
    std::set<std::string> folders;
    for (const std::string& f : finals) folders.insert(fs::path(f).parent_path().string());
    for (const std::string& dir : folders) syncPath(dir, O_RDONLY | O_DIRECTORY);

    json line;
    line["job"] = job.number;
    line["seed"] = job.seed;
    line["folder"] = jobDir;
    line["parameters"] = job.parameters;
    line["scenario"] = job.scenario;
    json files = json::array();
    for (const std::string& rel : outputs) {
        const FileDigest d = digestFile((fs::path(folder) / rel).string());
        files.push_back({{"file", rel}, {"bytes", d.bytes}, {"sha256", d.sha256}});
    }
    line["outputs"] = std::move(files);
    json truthLine = truthJson(truth.measured);
    if (truth.reference) truthLine["reference"] = truthJson(*truth.reference);
    line["truth"] = std::move(truthLine);
    line["elapsed_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return line;
}

}  // namespace corvane::cli
