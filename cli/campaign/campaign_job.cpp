#include "campaign/campaign_job.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include "campaign/sha256.h"
#include "dsp/random.h"
#include "errors.h"
#include "generators/generators.h"
#include "sigmf.h"

namespace corvane::cli {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double kPairOffsetHz = 120.0;  // the two-station generator's fixed offset
constexpr int kPairSnrDb = 10;
constexpr double kBaseDelays[3] = {0.0, 0.0002, 0.00018};  // channels 2 and 3 with a reference set

// What each channel of one set carries relative to that set's channel 1.
struct SetTruth {
    std::string name;  // "" without a reference set, else "measured" or "reference"
    int64_t sampleRate = 0;
    GeoPosition emitter{};
    std::vector<std::string> files;  // relative to the job's folder, channel order
    std::vector<double> delays, offsets, geometric, jitter, bases;
    std::optional<std::array<int32_t, 2>> snrDb;  // two stations only
};

SetTruth makeSet(std::string name, int64_t rate, const GeoPosition& emitter, std::vector<std::string> files) {
    const size_t n = files.size();
    SetTruth t{std::move(name), rate, emitter, std::move(files), {}, {}, {}, {}, {}, std::nullopt};
    t.delays = t.offsets = t.geometric = t.jitter = t.bases = std::vector<double>(n, 0.0);
    return t;
}

// The geometric part of each delay and, for three stations, the jitter the
// job drew: whole microseconds, so rounding removes the subtraction's last bits.
void splitDelays(const Scenario& s, SetTruth& set, bool withBase, bool withJitter) {
    for (size_t k = 1; k < set.files.size(); ++k) {
        set.bases[k] = withBase ? kBaseDelays[k] : 0.0;
        set.geometric[k] =
            -pathDelayDifference(s.satellites[0], s.satellites[k], s.stations[0], s.stations[k], set.emitter);
        set.jitter[k] =
            withJitter ? std::round((set.delays[k] - set.bases[k] - set.geometric[k]) * 1e6) / 1e6 + 0.0 : 0.0;
    }
}

json truthJson(const SetTruth& t) {
    json j;
    j["sample_rate"] = t.sampleRate;
    j["emitter"] = {t.emitter.longitude, t.emitter.latitude, t.emitter.height};
    j["delays_s"] = t.delays;
    std::vector<double> samples;
    for (double d : t.delays) samples.push_back(d * static_cast<double>(t.sampleRate));
    j["delays_samples"] = samples;
    j["frequency_offsets_hz"] = t.offsets;
    j["snr_db"] = t.snrDb ? json(*t.snrDb) : json(nullptr);
    if (t.files.size() == 3) {
        j["geometric_delays_s"] = t.geometric;
        j["base_delays_s"] = t.bases;
        j["jitter_s"] = t.jitter;
    }
    return j;
}

json sigmfFor(const Campaign& c, const CampaignJob& job, const SetTruth& t, size_t k, const std::string& path) {
    const Scenario& s = job.parsed;
    const size_t n = s.stations.size();
    std::string description = "job " + std::to_string(job.number) + " of a campaign, station " +
                              std::to_string(k + 1) + " of " + std::to_string(n) +
                              (t.name.empty() ? "" : ", " + t.name + " set");
    if (!c.description().empty()) description += ": " + c.description();
    json r = sigmfRecord(static_cast<double>(t.sampleRate), path, description);
    setGeolocation(r, s.stations[k].longitude, s.stations[k].latitude, s.stations[k].height);
    setTruth(r, "job", "campaign");
    setTruth(r, "campaign_job", job.number);
    if (!t.name.empty()) setTruth(r, "set", t.name);
    setTruth(r, "channel", k + 1);
    setTruth(r, "delay_s", t.delays[k]);
    setTruth(r, "delay_samples", t.delays[k] * static_cast<double>(t.sampleRate));
    setTruth(r, "frequency_offset_hz", t.offsets[k]);
    setTruth(r, "snr_db", t.snrDb ? json((*t.snrDb)[k]) : json(nullptr));
    setTruth(r, "seed", job.seed);
    setTruth(r, "duration_ms", s.durationMs);
    setTruth(r, "satellite_ecef_m", {s.satellites[k].x, s.satellites[k].y, s.satellites[k].z});
    setTruth(r, "emitter", {t.emitter.longitude, t.emitter.latitude, t.emitter.height});
    setTruth(r, "reference_station", {s.stations[0].longitude, s.stations[0].latitude, s.stations[0].height});
    return r;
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

// The generator that fits the scenario, into `paths` (and `refPaths`).
void generate(const CampaignJob& job, const CommonOptions& common, const std::vector<const char*>& paths,
              const std::vector<const char*>& refPaths, SetTruth& measured, std::optional<SetTruth>& reference) {
    const Scenario& s = job.parsed;
    SeededSource seeds(job.seed);
    const std::string label = "job " + std::to_string(job.number);
    if (s.stations.size() == 2 && job.pair) {
        const double dt = -pathDelayDifference(s.satellites[0], s.satellites[1], s.stations[0], s.stations[1], s.emitter);
        const PairSettings& p = *job.pair;
        runJob(label, common, &seeds, [&](const JobOptions& o) {
            return generatePair(paths[0], paths[1], s.sampleRate, s.durationMs, dt, p.frequencyOffset, p.snrDb[1],
                                p.snrDb[0], o);
        });
        measured.delays[1] = measured.geometric[1] = dt;
        measured.offsets[1] = p.frequencyOffset;
        measured.snrDb = p.snrDb;
        return;
    }
    if (s.stations.size() == 2) {
        double delay = 0.0;
        runJob(label, common, &seeds, [&](const JobOptions& o) {
            return generateSatPair(s.satellites[0], s.satellites[1], s.stations[0], s.stations[1], s.emitter,
                                   s.sampleRate, s.durationMs, paths[0], paths[1], delay, o);
        });
        measured.delays[1] = measured.geometric[1] = delay;
        measured.offsets[1] = kPairOffsetHz;
        measured.snrDb = std::array<int32_t, 2>{kPairSnrDb, kPairSnrDb};
        return;
    }
    for (size_t k = 0; k < 2; ++k) measured.offsets[k + 1] = s.frequencyOffsets[k];
    if (!reference) {
        double delays[2] = {};
        runJob(label, common, &seeds, [&](const JobOptions& o) {
            return generateSatTriple(s.satellites.data(), s.stations.data(), s.emitter, s.sampleRate, s.durationMs,
                                     s.jitterUs, s.frequencyOffsets.data(), paths.data(), delays, o);
        });
        for (size_t k = 0; k < 2; ++k) measured.delays[k + 1] = delays[k];
        splitDelays(s, measured, false, true);
        return;
    }
    const double offsets[4] = {s.frequencyOffsets[0], s.frequencyOffsets[1], s.referenceFrequencyOffsets[0],
                               s.referenceFrequencyOffsets[1]};
    double delays[4] = {};
    runJob(label, common, &seeds, [&](const JobOptions& o) {
        return generateSatTripleWithRef(s.satellites.data(), s.stations.data(), s.emitter, *s.referenceEmitter,
                                        s.sampleRate, *s.referenceSampleRate, s.durationMs, s.jitterUs, offsets,
                                        paths.data(), refPaths.data(), delays, o);
    });
    for (size_t k = 0; k < 2; ++k) {
        measured.delays[k + 1] = delays[k];
        reference->delays[k + 1] = delays[k + 2];
        reference->offsets[k + 1] = s.referenceFrequencyOffsets[k];
    }
    splitDelays(s, measured, true, true);
    splitDelays(s, *reference, true, false);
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

    SetTruth measured = makeSet(s.referenceEmitter ? "measured" : "", s.sampleRate, s.emitter, s.outputs);
    std::optional<SetTruth> reference;
    std::vector<std::string> finals;  // data files, as `outputs` orders them
    if (s.referenceEmitter) {
        reference = makeSet("reference", *s.referenceSampleRate, *s.referenceEmitter, s.referenceOutputs);
        for (const std::string& n : s.referenceOutputs) finals.push_back((fs::path(folder) / jobDir / n).string());
    }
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
    const size_t nRef = reference ? reference->files.size() : 0;
    std::vector<const char*> refPaths, paths;
    for (size_t i = 0; i < finals.size(); ++i) (i < nRef ? refPaths : paths).push_back(parts.path(i));

    generate(job, common, paths, refPaths, measured, reference);

    for (size_t i = 0; i < finals.size(); ++i) {
        syncPath(finals[i] + ".part", O_RDONLY);
        std::error_code ec;
        fs::rename(finals[i] + ".part", finals[i], ec);
        if (ec) throw JobFailure("cannot rename '" + finals[i] + ".part': " + ec.message());
    }
    parts.release();
    if (!common.noSigmf) {
        for (size_t i = 0; i < finals.size(); ++i) {
            const SetTruth& t = i < nRef ? *reference : measured;
            writeSigmf(metaPathFor(finals[i]), sigmfFor(campaign, job, t, i < nRef ? i : i - nRef, finals[i]));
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
    json truth = truthJson(measured);
    if (reference) truth["reference"] = truthJson(*reference);
    line["truth"] = std::move(truth);
    line["elapsed_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return line;
}

}  // namespace corvane::cli
