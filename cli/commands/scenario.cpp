// corvane scenario: recordings of two or three stations from a geometry,
// with the delays and offsets they carry printed and stored beside them.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "commands/commands.h"
#include "dsp/random.h"
#include "errors.h"
#include "generators/generators.h"
#include "generators/stream_sizing.h"
#include "job_runner.h"
#include "positions.h"
#include "scenario_file.h"
#include "sigmf.h"
#include "units.h"

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double kPairOffsetHz = 120.0;  // the two-station generator's fixed offset
constexpr int kPairSnrDb = 10;
constexpr double kBaseDelays[2] = {0.0002, 0.00018};  // extra delay of channels 2 and 3 with a reference set

struct ScenarioArgs {
    std::string file;
    std::string outDir = "out";
    std::string rate, duration, jitter, emitter, refEmitter, refRate;
    std::vector<std::string> sats, stations, df, refDf;
    std::string seed;
    bool show = false;
    CommonOptions common;
};

// What one channel of one set carries, relative to channel 1 of that set.
struct Truth {
    double delay = 0.0;
    double frequencyOffset = 0.0;  // whole hertz, as applied
    std::optional<int> snrDb;
    double geometric = 0.0;
    double base = 0.0;
    double jitter = 0.0;
};

struct Set {
    std::string name;  // "" for a set without reference, else "measured"/"reference"
    int64_t sampleRate;
    GeoPosition emitter;
    std::vector<size_t> outputs;  // plan indices, channel order
    std::vector<Truth> truth;
};

void applyOverrides(Scenario& s, const ScenarioArgs& a) {
    if (!a.sats.empty() || !a.stations.empty() || !a.emitter.empty()) s.description.clear();  // it told of the old geometry
    if (!a.rate.empty()) s.sampleRate = parseRate("--rate", a.rate);
    if (!a.duration.empty()) s.durationMs = parseDurationMs("--duration", a.duration);
    if (!a.sats.empty()) {
        s.satellites.clear();
        s.satelliteText = a.sats;
        for (const std::string& t : a.sats) s.satellites.push_back(parseSatellite("--sat", t));
    }
    if (!a.stations.empty()) {
        s.stations.clear();
        for (const std::string& t : a.stations) s.stations.push_back(parseGeo("--station", t));
        if (s.outputs.size() != s.stations.size()) s.outputs.clear();
    }
    if (!a.emitter.empty()) s.emitter = parseGeo("--emitter", a.emitter);
    if (!a.jitter.empty()) s.jitterUs = parseJitterUs("--jitter", a.jitter);
    if (!a.df.empty()) {
        if (a.df.size() != 2) throw UsageError("--df", "give it twice: channel 2's offset, then channel 3's");
        s.frequencyOffsets = {parseFrequency("--df", a.df[0]), parseFrequency("--df", a.df[1])};
    }
    if (!a.refEmitter.empty()) s.referenceEmitter = parseGeo("--ref-emitter", a.refEmitter);
    if (!a.refRate.empty()) s.referenceSampleRate = parseRate("--ref-rate", a.refRate);
    if (!a.refDf.empty()) {
        if (a.refDf.size() != 2) throw UsageError("--ref-df", "give it twice: channel 2's offset, then channel 3's");
        s.referenceFrequencyOffsets = {parseFrequency("--ref-df", a.refDf[0]), parseFrequency("--ref-df", a.refDf[1])};
    }
    if (!a.seed.empty()) s.seed = resolveSeed(a.seed);

    // What the command line made inconsistent is named as typed there.
    const size_t n = s.stations.size();
    if (!a.stations.empty() && n != 2 && n != 3)
        throw UsageError("--station", "give it two or three times, once per station");
    if ((!a.stations.empty() || !a.sats.empty()) && s.satellites.size() != n)
        throw UsageError(a.sats.empty() ? "--station" : "--sat",
                         std::to_string(n) + " stations need " + std::to_string(n) + " satellites (--sat once per "
                         "station), got " + std::to_string(s.satellites.size()));
    if (n == 2) {
        const std::pair<const char*, bool> threeOnly[] = {{"--jitter", !a.jitter.empty()},
                                                          {"--df", !a.df.empty()},
                                                          {"--ref-emitter", !a.refEmitter.empty()},
                                                          {"--ref-rate", !a.refRate.empty()},
                                                          {"--ref-df", !a.refDf.empty()}};
        for (auto [option, given] : threeOnly)
            if (given)
                throw UsageError(option, "needs three stations (two stations have a fixed +120 Hz offset, 10 dB "
                                         "SNR and no jitter)");
    }
}

void requireSignal(int64_t rate, int32_t ms, const std::string& arg) {
    if (sizeStream(rate, ms, 22).symbols < 3)
        throw UsageError(arg, formatDuration(ms) + " at " + formatRate(rate) +
                                  " is shorter than the 12 samples a signal needs");
}

std::string inFolder(const std::string& dir, const std::string& name) {
    fs::path p(name);
    return p.is_absolute() ? name : (fs::path(dir) / p).string();
}

std::string signedHz(double hz) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%+.0f Hz", hz);
    return buf;
}

std::string microseconds(double s) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%+.0f us", s * 1e6);
    return buf;
}

void printSet(const Set& set, size_t stations) {
    if (set.name.empty())
        std::printf("ground truth, relative to station 1 (%s):\n", formatRate(set.sampleRate).c_str());
    else
        std::printf("%s set, relative to its station 1 (%s, emitter %s):\n", set.name.c_str(),
                    formatRate(set.sampleRate).c_str(), formatGeo(set.emitter).c_str());
    for (size_t k = 1; k < stations; ++k) {
        const Truth& t = set.truth[k];
        std::string line = "  station " + std::to_string(k + 1) + ": delay " + formatExact(t.delay) + " s = ";
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6f samples", t.delay * static_cast<double>(set.sampleRate));
        line += buf;
        if (stations == 3) {
            line += " (geometry " + formatExact(t.geometric) + " s";
            if (t.base != 0.0) line += ", base " + microseconds(t.base);
            if (set.name != "reference") line += ", jitter " + microseconds(t.jitter);
            line += ")";
        }
        line += ", frequency offset " + signedHz(t.frequencyOffset);
        line += t.snrDb ? ", SNR " + std::to_string(*t.snrDb) + " dB" : ", no noise";
        std::printf("%s\n", line.c_str());
    }
}

json geoJson(const GeoPosition& p) { return {p.longitude, p.latitude, p.height}; }

void describeSet(OutputPlan& plan, const Scenario& s, const Set& set, uint32_t seed) {
    const size_t n = s.stations.size();
    for (size_t k = 0; k < n; ++k) {
        const Truth& t = set.truth[k];
        const size_t out = set.outputs[k];
        std::string description = "station " + std::to_string(k + 1) + " of a " + std::to_string(n) +
                                  "-station scenario" + (set.name.empty() ? "" : ", " + set.name + " set");
        if (!s.description.empty()) description += ": " + s.description;
        json r = sigmfRecord(static_cast<double>(set.sampleRate), plan.path(out), description);
        const GeoPosition& st = s.stations[k];
        setGeolocation(r, st.longitude, st.latitude, st.height);
        setTruth(r, "job", "scenario");
        if (!set.name.empty()) setTruth(r, "set", set.name);
        setTruth(r, "channel", k + 1);
        setTruth(r, "delay_s", t.delay);
        setTruth(r, "delay_samples", t.delay * static_cast<double>(set.sampleRate));
        setTruth(r, "frequency_offset_hz", jsonNumber(t.frequencyOffset));
        setTruth(r, "snr_db", t.snrDb ? json(*t.snrDb) : json(nullptr));
        if (n == 3) {
            setTruth(r, "geometric_delay_s", t.geometric);
            setTruth(r, "base_delay_s", t.base);
            setTruth(r, "jitter_s", t.jitter);
            setTruth(r, "jitter_bound_us", set.name == "reference" ? 0 : s.jitterUs);
        }
        setTruth(r, "seed", seed);
        setTruth(r, "duration_ms", s.durationMs);
        setTruth(r, "satellite_ecef_m", {s.satellites[k].x, s.satellites[k].y, s.satellites[k].z});
        setTruth(r, "emitter", geoJson(set.emitter));
        setTruth(r, "reference_station", geoJson(s.stations[0]));
        plan.setRecord(out, std::move(r));
    }
}

// Fills the geometric part of each channel and the jitter the job drew.
void splitDelays(const Scenario& s, Set& set, double base2, double base3) {
    const double bases[3] = {0.0, base2, base3};
    for (size_t k = 1; k < s.stations.size(); ++k) {
        Truth& t = set.truth[k];
        t.base = bases[k];
        t.geometric = -pathDelayDifference(s.satellites[0], s.satellites[k], s.stations[0], s.stations[k], set.emitter);
        // The job draws whole microseconds; rounding drops the last bits the subtraction leaves.
        t.jitter = std::round((t.delay - t.base - t.geometric) * 1e6) / 1e6 + 0.0;
    }
}

void runScenario(Scenario s, const ScenarioArgs& a, const std::string& where) {
    applyOverrides(s, a);
    completeScenario(s, where);
    if (a.show) {
        std::printf("%s\n", scenarioToJson(s).dump(2).c_str());
        return;
    }
    requireSignal(s.sampleRate, s.durationMs, a.duration.empty() ? where + ": duration" : "--duration");
    if (s.referenceSampleRate)
        requireSignal(*s.referenceSampleRate, s.durationMs, a.duration.empty() ? where + ": duration" : "--duration");
    std::error_code ec;
    if (fs::exists(a.outDir, ec) && !fs::is_directory(a.outDir, ec))
        throw UsageError("--out-dir", "'" + a.outDir + "' is not a folder");
    const uint32_t seed = s.seed ? *s.seed : resolveSeed("");
    const size_t n = s.stations.size();

    OutputPlan plan(!a.common.noSigmf);
    plan.createFolders();
    Set measured{s.referenceEmitter ? "measured" : "", s.sampleRate, s.emitter, {}, std::vector<Truth>(n)};
    std::optional<Set> reference;
    if (s.referenceEmitter) {
        reference = Set{"reference", *s.referenceSampleRate, *s.referenceEmitter, {}, std::vector<Truth>(n)};
        for (size_t k = 0; k < n; ++k)
            reference->outputs.push_back(plan.add(inFolder(a.outDir, s.referenceOutputs[k]),
                                                  where + ": reference_outputs[" + std::to_string(k) + "]"));
    }
    for (size_t k = 0; k < n; ++k)
        measured.outputs.push_back(
            plan.add(inFolder(a.outDir, s.outputs[k]), where + ": outputs[" + std::to_string(k) + "]"));
    plan.check();
    plan.begin();

    SeededSource seeds(seed);
    if (n == 2) {
        double delay = 0.0;
        runJob("scenario", a.common, &seeds, [&](const JobOptions& o) {
            return generateSatPair(s.satellites[0], s.satellites[1], s.stations[0], s.stations[1], s.emitter,
                                   s.sampleRate, s.durationMs, plan.cpath(measured.outputs[0]),
                                   plan.cpath(measured.outputs[1]), delay, o);
        });
        measured.truth[0].snrDb = kPairSnrDb;
        measured.truth[1] = {delay, kPairOffsetHz, kPairSnrDb, delay, 0.0, 0.0};
    } else {
        const char* files[3] = {plan.cpath(measured.outputs[0]), plan.cpath(measured.outputs[1]),
                                plan.cpath(measured.outputs[2])};
        if (!reference) {
            double delays[2] = {};
            runJob("scenario", a.common, &seeds, [&](const JobOptions& o) {
                return generateSatTriple(s.satellites.data(), s.stations.data(), s.emitter, s.sampleRate,
                                         s.durationMs, s.jitterUs, s.frequencyOffsets.data(), files, delays, o);
            });
            for (int k = 0; k < 2; ++k) measured.truth[k + 1].delay = delays[k];
            splitDelays(s, measured, 0.0, 0.0);
        } else {
            const char* refFiles[3] = {plan.cpath(reference->outputs[0]), plan.cpath(reference->outputs[1]),
                                       plan.cpath(reference->outputs[2])};
            const double offsets[4] = {s.frequencyOffsets[0], s.frequencyOffsets[1], s.referenceFrequencyOffsets[0],
                                       s.referenceFrequencyOffsets[1]};
            double delays[4] = {};
            runJob("scenario", a.common, &seeds, [&](const JobOptions& o) {
                return generateSatTripleWithRef(s.satellites.data(), s.stations.data(), s.emitter,
                                                *s.referenceEmitter, s.sampleRate, *s.referenceSampleRate,
                                                s.durationMs, s.jitterUs, offsets, files, refFiles, delays, o);
            });
            for (int k = 0; k < 2; ++k) {
                measured.truth[k + 1].delay = delays[k];
                reference->truth[k + 1].delay = delays[k + 2];
                reference->truth[k + 1].frequencyOffset = s.referenceFrequencyOffsets[k];
            }
            splitDelays(s, measured, kBaseDelays[0], kBaseDelays[1]);
            splitDelays(s, *reference, kBaseDelays[0], kBaseDelays[1]);
            for (int k = 1; k < 3; ++k) reference->truth[k].jitter = 0.0;
        }
        for (int k = 0; k < 2; ++k) measured.truth[k + 1].frequencyOffset = s.frequencyOffsets[k];
    }

    if (reference) describeSet(plan, s, *reference, seed);
    describeSet(plan, s, measured, seed);
    std::printf("scenario: %zu stations, %s, %s, seed %u%s\n", n, formatRate(s.sampleRate).c_str(),
                formatDuration(s.durationMs).c_str(), seed,
                s.description.empty() ? "" : (" (" + s.description + ")").c_str());
    finishOutputs(plan);
    if (reference) printSet(*reference, n);
    printSet(measured, n);
    std::fflush(stdout);
}

}  // namespace

void addScenarioCommand(CLI::App& app) {
    auto args = std::make_shared<ScenarioArgs>();
    CLI::App* cmd = app.add_subcommand(
        "scenario", "Record two or three stations of a satellite geometry (a JSON file, or the built-in default)");
    cmd->add_option("FILE", args->file, "Scenario file (JSON); without it the built-in scenario")->type_name("");
    cmd->add_option("-o,--out-dir", args->outDir, "Folder for the outputs, created if missing")
        ->capture_default_str()
        ->type_name("DIR");
    cmd->add_option("-r,--rate", args->rate, "Sample rate in samples/s: 10M, 2.5e6, 48k")->type_name("RATE");
    cmd->add_option("-d,--duration", args->duration, "Length: 200ms, 2s")->type_name("TIME");
    cmd->add_option("--sat", args->sats, "Satellite of station k, once per station: x,y,z (ECEF m) or geo:LON")
        ->allow_extra_args(false)
        ->type_name("POS");
    cmd->add_option("--station", args->stations, "Station k, once per station: lon,lat,height (deg, deg, m)")
        ->allow_extra_args(false)
        ->type_name("POS");
    cmd->add_option("--emitter", args->emitter, "Emitter: lon,lat,height")->type_name("POS");
    cmd->add_option("--jitter", args->jitter, "Timing jitter bound (three stations): 5us")->type_name("TIME");
    cmd->add_option("--df", args->df, "Frequency offset of channels 2 and 3 (three stations), twice: 120, -1.5k")
        ->allow_extra_args(false)
        ->type_name("HZ");
    cmd->add_option("--ref-emitter", args->refEmitter, "Reference emitter (three stations): lon,lat,height")
        ->type_name("POS");
    cmd->add_option("--ref-rate", args->refRate, "Sample rate of the reference set")->type_name("RATE");
    cmd->add_option("--ref-df", args->refDf, "Frequency offsets of the reference set's channels 2 and 3, twice")
        ->allow_extra_args(false)
        ->type_name("HZ");
    addSeedOption(*cmd, args->seed);
    cmd->add_flag("--show", args->show, "Print the scenario as JSON (a template for a file) and write nothing");
    addCommonOptions(*cmd, args->common);
    cmd->footer(
        "Two stations: noisy recordings (10 dB SNR), station 2 shifted by +120 Hz. Three stations: no noise,\n"
        "offsets from --df and a jitter; with a reference emitter, a reference set as well. Options override\n"
        "the file. A file holds sample_rate, duration, satellites, stations, emitter and optionally jitter,\n"
        "frequency_offsets, reference_emitter, reference_sample_rate, reference_frequency_offsets, outputs,\n"
        "reference_outputs, seed, description; 'corvane scenario --show' prints one. Output names are\n"
        "relative to --out-dir.\n"
        "Examples:\n"
        "  corvane scenario                         the built-in scenario into ./out\n"
        "  corvane scenario --show > campaign.json  a file to edit\n"
        "  corvane scenario campaign.json --out-dir run1 --seed 7\n"
        "  corvane scenario --rate 2.5M --duration 1s --sat geo:7 --sat geo:10 --sat geo:13 \\\n"
        "      --station 8.65,49.87,150 --station -3.7,40.42,650 --station 12.5,41.9,20 --df 120 --df=-80\n");
    cmd->callback([args] {
        if (args->file.empty())
            runScenario(defaultScenario(), *args, "built-in scenario");
        else
            runScenario(readScenario(args->file), *args, args->file);
    });
}

}  // namespace corvane::cli
